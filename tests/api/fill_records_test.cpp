/*
 * Runs fills and plans through listing, archiving, deletion, purging, the erasure of one entity,
 * and plan uploads. Requests go in over HTTP, while the tests arrange and check the database rows
 * and the files on disk directly, because a purge or an upload has to keep the two in step.
 * Several tests put an obstacle in the way of one step and then look at what the steps around it
 * left behind.
 */
#include "support/strips.hpp"

namespace velunda::test {
namespace {

namespace fs = std::filesystem;
using testing::ElementsAre;
using testing::IsEmpty;

// On the owner's login, where only the statements themselves keep workspaces apart.
class FillRecords : public ApiTest {
 protected:
  FillRecords() {
    server.use_owner_pool();
    put_plan(server, admin, "Intake");
  }

  // The entity "ada" occurs here in three ways: as the subject of the first fact, as a reference
  // ("e:") in the second, and as mere text ("s:") in the third. Erasing it must take the first two
  // and leave the third.
  const Facts answers{{"ada", "FillValue", "s:Ada"}, {"bob", "Friend", "e:ada"}, {"bob", "FillValue", "s:ada"}};
  const std::string listing = "/api/form-fills?workspaceId=" + workspace + "&";

  // Returns the ids in the order the server sent them, so comparisons with it check sorting as
  // well as filtering.
  std::vector<std::string> listed(const Client& client, const std::string& query = "") const {
    const auto page = client.get(listing + query).expect(200).json();
    std::vector<std::string> ids;
    for (const auto& item : page["items"]) ids.push_back(item["id"]);
    return ids;
  }

  // Without a plan id the request carries null, which leaves the name as the only way to find an
  // existing plan.
  Reply upsert(const Client& client, const std::string& name, const Json& plan_id = nullptr) const {
    return client.post("/api/plans/upsert",
                       {{"workspaceId", workspace}, {"planName", name}, {"datoms", answers}, {"planId", plan_id}});
  }
};

TEST_F(FillRecords, ShowTwoMembersOfTheSummary) {
  for (const auto* id : {"a", "b", "c"}) put_fill(server, admin, id, "Intake");
  // "a" gets members of the right types, "b" a number for the text and a fraction for the count,
  // and "c" no summary. The last two must both be listed with the blank defaults.
  db.exec(R"(UPDATE strips SET case_number = 'C-1', created_at = '2026-03-10 14:05:09.12Z',
                               summary = '{"highlights": "Ada", "fields_remaining": 3}' WHERE id = 'a';
             UPDATE strips SET summary = '{"highlights": 7, "fields_remaining": 3.5}' WHERE id = 'b')");
  // A limit of 0 is raised to 1, as the reply's own "limit" shows, while totalCount still counts
  // the three fills.
  member.get(listing + "sortOrder=asc&limit=0")
      .expect_body(R"({"items":[{"id":"a","caseNumber":"C-1","planId":"Intake","planName":"Intake","status":"draft",)"
                   R"("createdAt":"2026-03-10 14:05:09.12+00","updatedAt":")" +
                   db.value("SELECT updated_at FROM strips WHERE id = 'a'") +
                   R"(","highlightsSummary":"Ada","fieldsRemaining":3,"tags":[],"lastSubmittedAt":null}],)"
                   R"("totalCount":3,"limit":1,"offset":0})");
  // Expecting two blank rows also expects "a", which has highlights, to come last when
  // sortOrder=asc is left out.
  const auto others = member.get(listing + "limit=2").json();
  for (const auto& item : others["items"]) {
    EXPECT_EQ(item["highlightsSummary"], "");
    EXPECT_EQ(item["fieldsRemaining"], nullptr);
  }

  member.get("/api/form-fills").expect_error(400, "workspace_id is required");
  member.get("/api/form-fills?workspaceId=7").expect_error(400, "Invalid workspace_id");
  outsider.get(listing).expect_error(403, "Access denied to workspace");
}

TEST_F(FillRecords, AreFilteredAndPagedWithoutGaps) {
  // Takes from the member the right to read other people's fills, which the last check of this
  // test depends on.
  db.exec("INSERT INTO workspace_policies (workspace_id, operator_can_read_all_fills) VALUES ($1, false)", workspace);
  put_plan(server, admin, "Survey");
  // Created in the order c, a, b, so that the expected order a, b, c cannot come from the order of
  // creation.
  put_fill(server, admin, "c", "Survey");
  put_fill(server, member, "a", "Intake");
  put_fill(server, admin, "b", "Intake");
  std::vector<std::string> tags;
  for (const auto* name : {"x", "y"})
    tags.push_back(admin.post("/api/tags", {{"name", name}, {"color", ""}}).json()["id"]);
  admin.put("/api/strips/a/tags", {{"tagIds", tags}}).expect(200);
  admin.put("/api/strips/b/tags", {{"tagIds", {tags[0]}}}).expect(200);

  using Ids = std::vector<std::string>;
  // The fills share one status, so sorting by it is a tie that the id must settle, or pages could
  // overlap. An offset of 50 falls back to the last page: with three fills and a limit of 2 that
  // is "c". In "S_RV" the underscore matches the "u" of "Survey", and case is ignored. Several
  // tags must be present together; junk and repeated ids are dropped, and junk alone filters
  // nothing.
  for (const auto& [query, expected] : std::vector<std::pair<std::string, Ids>>{
           {"limit=2", {"a", "b"}},
           {"limit=2&offset=50", {"c"}},
           {"planId=Survey", {"c"}},
           {"search=S_RV", {"c"}},
           {"search=" + url_encode(member.email), {"a"}},
           {"tagIds=" + tags[0] + ",%20" + tags[1], {"a"}},
           {"search=take&tagIds=" + tags[0] + ",junk," + tags[0], {"a", "b"}},
           {"tagIds=junk", {"a", "b", "c"}},
       })
    EXPECT_EQ(listed(admin, "sortBy=status&" + query), expected) << query;
  // "b" has the tag and the matching plan too, but belongs to the admin, so the member must not
  // see it.
  EXPECT_THAT(listed(member, "search=take&tagIds=" + tags[0]), ElementsAre("a"));
}

TEST_F(FillRecords, AreArchivedAndDeletedByThoseWhoMay) {
  put_fill(server, admin, "f", "Intake");
  member.post("/api/form-fills/f/archive").expect_error(403, "Permission denied");
  member.del("/api/form-fills/f").expect_error(403, "Permission denied");
  member.post("/api/form-fills/f/purge").expect_error(403, "Permission denied");
  // The last of these is the admin's own plan: its id exists, but the purge route takes fills
  // only.
  for (const auto& reply : {outsider.post("/api/form-fills/f/archive"), outsider.del("/api/form-fills/f"),
                            outsider.post("/api/form-fills/f/purge"), admin.post("/api/form-fills/Intake/purge")})
    reply.expect_error(404, "Fill not found");

  admin.post("/api/form-fills/f/archive").expect_body(R"({"fillId":"f","archived":true})");
  EXPECT_THAT(listed(admin), IsEmpty());
  EXPECT_THAT(listed(admin, "showArchived=true"), ElementsAre("f"));
  // The same request archives and restores, so sending it twice ends where it began.
  admin.post("/api/form-fills/f/archive").expect_body(R"({"fillId":"f","archived":false})");

  admin.del("/api/form-fills/f").expect(200).expect_body("null");
  EXPECT_THAT(listed(admin), IsEmpty());
  // The deleted fill now counts as absent, even for the admin who could act on it a moment ago.
  admin.del("/api/form-fills/f").expect_error(404, "Fill not found");
  admin.post("/api/form-fills/f/archive").expect_error(404, "Fill not found");
}

TEST_F(FillRecords, APurgeRemovesEverythingOrNothing) {
  // The member has to be the creator here, since a purge of the admin's fill is refused to a
  // member.
  put_fill(server, member, "f", "Intake", answers);
  const auto file = strip_file(server, "f");
  const auto attachment = put_attachment(server, member, "f");

  // The foreign key makes PostgreSQL refuse to delete the strip's row. Both files must survive
  // that, or the remaining row would name contents that are gone.
  db.exec("CREATE TABLE obstacle (id TEXT REFERENCES strips); INSERT INTO obstacle VALUES ('f')");
  member.post("/api/form-fills/f/purge").expect(500);
  EXPECT_TRUE(fs::exists(file) && fs::exists(attachment));

  db.exec("DROP TABLE obstacle");
  // A file that cannot be removed keeps the row, which still names it.
  const auto kept = fs::path(file.string() + ".kept");
  fs::rename(file, kept);
  // A directory that is not empty cannot be removed like a file, which makes the removal fail
  // whatever rights the server has. The real file waits beside it to be put back.
  fs::create_directories(file / "in-the-way");
  member.post("/api/form-fills/f/purge").expect(500);
  EXPECT_EQ(db.count("strips WHERE id = 'f'"), 1);
  EXPECT_TRUE(fs::exists(attachment));
  fs::remove_all(file);
  fs::rename(kept, file);

  member.post("/api/form-fills/f/purge").expect_bare(204);
  // Negating the "or" demands that both files are gone, just as the "and" above demanded that both
  // were still there.
  EXPECT_FALSE(fs::exists(file) || fs::exists(attachment));
  admin.post("/api/form-fills/f/purge").expect_error(404, "Fill not found");
}

TEST_F(FillRecords, APurgeOnlyReportsAttachmentContentsThatStayBehind) {
  put_fill(server, member, "f", "Intake");
  const auto attachment = put_attachment(server, member, "f");
  // Read while the fill still exists, because the log line awaited after the purge contains this
  // key.
  const auto key = db.value("SELECT s3_key FROM file_attachment WHERE fill_id = 'f'");
  fs::remove(attachment);
  fs::create_directories(attachment / "in-the-way");
  // Unlike a strip file that cannot be removed, a leftover attachment does not stop the purge: the
  // reply is 204, the row goes, and the log names the key.
  member.post("/api/form-fills/f/purge").expect_bare(204);
  server.wait_for_log("Failed to delete S3 object " + key + ": ");
  EXPECT_EQ(db.count("strips WHERE id = 'f'"), 0);
}

TEST_F(FillRecords, AnEntityIsErasedFromFilesAndSummariesOrThePurgeFails) {
  // "f" and "held" contain the entity, "unrelated" only its name as text, and "blank" no facts.
  // The outsider's plan has the same facts in another workspace.
  for (const auto* id : {"f", "held"}) put_fill(server, admin, id, "Intake", answers);
  put_fill(server, admin, "unrelated", "Intake", {answers[2]});
  put_fill(server, admin, "blank", "Intake");
  put_plan(server, outsider, "theirs", answers);
  // Summaries and search strings are set on each strip, so that a NULL later shows which ones the
  // erasure touched. The lock makes it skip "held".
  db.exec(R"(UPDATE strips SET summary = '{"highlights": "Ada"}', search_strings = '{ada}';
             UPDATE strips SET lock = '{}' WHERE id = 'held')");

  member.del("/api/entities/ada/purge").expect_error(403, "Admin role required");
  // One skipped strip makes the whole request fail, yet the work on "f" stands, as the next checks
  // show.
  admin.del("/api/entities/ada/purge").expect_error(500, "Internal server error");
  server.wait_for_log("Entity purge failed: skipped held: ");
  EXPECT_EQ(strip_facts(server, "f"), Facts{answers[2]});
  EXPECT_THAT(db.column("SELECT id FROM strips WHERE summary IS NULL AND search_strings IS NULL"), ElementsAre("f"));

  db.exec("UPDATE strips SET lock = NULL");
  // Just "held" is left to do: its fact about "ada" and its reference to it make 2. "f" adds
  // nothing, having been handled by the failed request.
  admin.del("/api/entities/ada/purge").expect_body(R"({"purgedDatoms":2})");
  EXPECT_EQ(strip_facts(server, "theirs"), answers);
}

TEST_F(FillRecords, APlanIsUpsertedByIdOrExactName) {
  // Names are matched exactly, so the leading blank keeps this from finding "Intake", and the
  // unknown id finds nothing either. A new plan is made under an id of the server's own.
  const auto created = upsert(member, " Intake", "unknown").expect(200).json();
  const std::string id = created["planId"];
  EXPECT_EQ(created["created"], true);
  // The length of a UUID in text form: 32 digits and 4 hyphens.
  EXPECT_EQ(id.size(), 36U);
  upsert(member, " Intake").expect_body(R"({"planId":")" + id + R"(","created":false})");
  upsert(member, "Renamed", id).expect(200);
  EXPECT_EQ(db.value("SELECT name FROM strips WHERE id = $1", id), "Renamed");
  // Three uploads reached this plan, and each appended its 3 facts and 3 more that the server
  // added: 3 * (3 + 3) = 18. Renaming replaces no earlier facts.
  EXPECT_EQ(strip_facts(server, id).size(), 3 * (answers.size() + 3));

  upsert(member, "Intake").expect_error(403, "Permission denied");
  // A blank is kept as part of a name, as " Intake" showed, but a name of nothing but blanks
  // counts as empty.
  upsert(member, "\u00a0").expect_error(400, "Plan name cannot be empty");
  upsert(outsider, "Intake").expect_error(403, "Access denied to workspace");
  // The refused uploads must not have begun to write the strip file of the admin's plan.
  EXPECT_FALSE(fs::exists(strip_file(server, "Intake")));
}

TEST_F(FillRecords, AnUploadForgesNoLineOfAStripOrOfTheLog) {
  const std::string id = upsert(admin, "a\nb").expect(200).json()["planId"];
  // The raw string holds a backslash and an "n", so the name's line break has to be logged in
  // escaped form.
  server.wait_for_log(R"(Upserting plan 'a\nb' with 3 datoms)");

  const auto before = strip_facts(server, id);
  // These three parts are tried in turn with tabs and a line break, which would otherwise read as
  // the end of one line and a whole further line of the strip file.
  for (const auto* part : {"e", "a", "tx"}) {
    Json datoms = answers;
    datoms[1][part] = "x\nada\tFillValue\tczpFdmU=\t1\tt";
    admin.post("/api/plans/upsert", {{"workspaceId", workspace}, {"planName", "a\nb"}, {"datoms", datoms}}).expect(400);
  }
  // One bad datom refuses the whole upload: the two good ones sent with it are not stored either.
  EXPECT_EQ(strip_facts(server, id), before);
}

}  // namespace
}  // namespace velunda::test
