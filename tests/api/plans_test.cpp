/*
 * Exercises the plan endpoints over HTTP, from saving and listing to duplicating, deleting and
 * purging, and ends with the exported OpenAPI document. A plan is a row in the strips table plus a
 * strip file, so tests that change one look past the reply at both places. Plans and fills share
 * that table, which is why bare row counts cover both kinds. The fixture chooses the database pool
 * in its constructor, before a test body can send a request. States such as locked, archived or
 * deleted are set by SQL, so the setup doesn't depend on the endpoints being tested.
 */
#include <fstream>
#include <future>
#include <set>

#include "support/strips.hpp"

namespace velunda::test {
namespace {

namespace fs = std::filesystem;
using testing::ElementsAre;
using testing::MatchesRegex;

// On the owner's login, where only the statements themselves keep workspaces apart.
class Plans : public ApiTest {
 protected:
  Plans() { server.use_owner_pool(); }

  const Facts title{{"root", "FormTitle", "s:Intake"}};

  // Sends the name and searchSchema keys even when they are null, because a request without
  // searchSchema is refused with 422. The reply is returned unchecked, so callers must state the
  // status they expect.
  static Reply save(const Client& client, const std::string& id, const Facts& facts, const Json& name = nullptr) {
    return client.post("/api/plans/save",
                       {{"planId", id}, {"datoms", facts}, {"name", name}, {"searchSchema", nullptr}});
  }

  // Returns the ids in the order of the page, so that callers can check sorting and paging with
  // ElementsAre.
  static std::vector<std::string> listed(const Client& client, const std::string& query = "") {
    const auto page = client.get("/api/form-plans?" + query).expect(200).json();
    std::vector<std::string> ids;
    for (const auto& item : page["items"]) ids.push_back(item["id"]);
    return ids;
  }

  std::string name_of(const std::string& id) { return db.value("SELECT name FROM strips WHERE id = $1", id); }

  // One statement does both inserts, so the generated tag id passes straight into strip_tags. The
  // colour is left to the table, and the listing test expects it to come out as grey.
  void tag(const std::string& id, const std::string& name) {
    db.exec(R"(WITH tag AS (INSERT INTO tags (workspace_id, name) VALUES ($1, $2) RETURNING id)
               INSERT INTO strip_tags (strip_id, tag_id) SELECT $3, id FROM tag)",
            workspace, name, id);
  }
};

TEST_F(Plans, SaveStampsAppendsAndAnswersAsSent) {
  // The numbers are the largest unsigned and the smallest signed 64-bit integers, which a detour
  // through a double would round. The text holds characters outside ASCII. The schema is spliced
  // into the request and into the expected reply as raw text, so a reordered key, an escaped
  // character or a changed digit fails the comparison.
  const std::string schema = R"({"big":18446744073709551615,"low":-9223372036854775808,"text":"å😀"})";
  const auto reply = member.send_json(
      "POST", "/api/plans/save",
      R"({"planId":"p","datoms":[{"e":"f","a":"Max","v":"i:+07","op":true,"tx":"t"}],"searchSchema":)" + schema + "}");
  // One datom is sent and four are counted, because the save adds three of its own. The reply
  // repeats the value as it was sent, i:+07, while the strip content further down holds the
  // normalised i:7.
  EXPECT_THAT(reply.expect(200).body,
              testing::StartsWith(R"({"stripId":"p","planId":"p","datomCount":4,"searchSchema":)" + schema +
                                  R"(,"datoms":[{"e":"f","a":"Max","v":"i:+07","op":true,"tx":"t"},)"));
  EXPECT_THAT(name_of("p"), MatchesRegex("Plan [0-9]{4}-[0-9]{2}-[0-9]{2} [0-9]{2}:[0-9]{2}:[0-9]{2}"));
  // The stamp is a fact about the transaction itself: its entity is t, the tx of the datom that
  // was sent.
  EXPECT_THAT(strip_facts(server, "p"), testing::Contains(Fact{"t", "tx/email", "s:" + member.email, true, "t"}));

  // Saving again under the same id adds to the strip and replaces the name. A null name doesn't
  // keep the old one: Intake becomes Unnamed Plan.
  save(member, "p", title, "Intake").expect(200);
  EXPECT_EQ(name_of("p"), "Intake");
  save(admin, "p", {}).expect(200);
  EXPECT_EQ(name_of("p"), "Unnamed Plan");
  // The empty save by the admin removed nothing, so the facts of the first two saves are still
  // there in order. The stamps don't show up in this view of the strip.
  EXPECT_THAT(strip_content(server, "p"), ElementsAre(Fact{"f", "Max", "i:7", true, "t"}, title[0]));
  // The recorded size has to match the file after three saves, stamps included. The filter on lock
  // also requires that the saves left no lock behind.
  EXPECT_EQ(db.value("SELECT size_bytes FROM strips WHERE lock IS NULL"),
            std::to_string(fs::file_size(strip_file(server, "p"))));

  // The missing searchSchema is what is refused here. An empty datoms list was accepted above, and
  // so was a request with no name.
  member.post("/api/plans/save", {{"planId", "p"}, {"datoms", Json::array()}}).expect(422);
}

TEST_F(Plans, ARefusedSaveChangesNothing) {
  // This plan is the state that must survive. Every refused save below carries another name or
  // another id, so that a partial write would show in the final checks.
  put_plan(server, admin, "p", title);
  save(member, "p", title, "Mine").expect_error(403, "Permission denied");
  // The outsider belongs to another workspace and gets a plain server error, not the 403 that a
  // member of this workspace gets.
  save(outsider, "p", title, "Mine").expect_error(500, "Internal server error");
  save(admin, "../up", title).expect(500);
  server.wait_for_log("Failed to save plan: Invalid ID: ");
  EXPECT_THAT(save(admin, "p", {{"a\tb", "X", "s:"}}, "Mine").expect(400).body,
              testing::HasSubstr("Failed to write strip: "));

  // There is a single strip, so the update needs no WHERE. The lock is written with reason first,
  // and the reply is expected with holder_id first and without spaces, so the body is not an echo
  // of the text stored here.
  db.exec(R"(UPDATE strips SET lock = '{"reason": "repair", "holder_id": "someone"}')");
  save(admin, "p", title, "Mine")
      .expect(409)
      .expect_body(R"({"error":"Strip is locked","lock":{"holder_id":"someone","reason":"repair"}})");

  // Reading the whole column proves two things at once: the name is unchanged, and the save to
  // ../up added no second row.
  EXPECT_EQ(db.column("SELECT name FROM strips"), Connection::Row{"p"});
  EXPECT_EQ(strip_facts(server, "p"), title);
}

TEST_F(Plans, AReusedIdCarriesNoOldDecision) {
  const auto other = add_member(workspace, "operator");
  save(member, "p", title).expect(200);
  // This refusal has to come before the purge. It gives the server a decision about this person
  // and this id, which would be wrong once the id belongs to someone else.
  other.del("/api/form-plans/p").expect(403);
  member.post("/api/form-plans/p/purge").expect(204);

  // The roles are now swapped: the other operator creates p and may delete it, while its former
  // creator may not. The successful delete comes last because a deleted plan is answered with 404.
  save(other, "p", title).expect(200);
  member.del("/api/form-plans/p").expect(403);
  other.del("/api/form-plans/p").expect_bare(204);
}

TEST_F(Plans, AreListedWithLiveFillsAndTagsAndPagedWithoutGaps) {
  // The ids are created out of alphabetical order, so a list that comes back sorted cannot be an
  // accident of insertion.
  for (const auto* id : {"d", "b", "e", "a", "c"}) put_plan(server, admin, id);
  for (const auto* id : {"live", "deleted", "archived"}) put_fill(server, admin, id, "c");
  put_plan(server, outsider, "theirs");
  tag("c", "Urgent");
  // Leaves four live plans, a, b, c and d, and one countable fill on c. Plan c also gets an empty
  // name and an early creation time, which puts it last in the default order.
  db.exec(R"(UPDATE strips SET deleted_at = NOW() WHERE id IN ('deleted', 'e');
             UPDATE strips SET archived_at = NOW() WHERE id = 'archived';
             UPDATE strips SET name = NULL, created_at = '2026-01-02 03:04:05.12Z' WHERE id = 'c')");

  const auto plan = member.get("/api/form-plans/c").expect(200);
  // A NULL name is shown as an empty string, and .12 seconds are padded to .120. The fill count is
  // 1 because the deleted and the archived fill are left out.
  EXPECT_THAT(plan.body,
              MatchesRegex(
                  R"(\{"id":"c","name":"","path":"[^"]+","createdAt":"2026-01-02T03:04:05.120\+00:00",)"
                  R"("updatedAt":"[^"]+","fillCount":1,"tags":\[\{"id":"[^"]+","name":"Urgent","color":"grey"\}\]\})"));
  // Both numbers are out of range and get clamped: limit 500 becomes 100, and offset 50 becomes 3,
  // the position of the last of four plans. The page therefore holds c and is not empty.
  member.get("/api/form-plans?offset=50&limit=500")
      .expect_body(R"({"items":[)" + plan.body + R"(],"totalCount":4,"limit":100,"offset":3})");

  // Upper-case ASC is not taken as ascending, so c with its one fill comes first. The other three
  // tie at zero, and a fixed order among ties is what lets this page and the next, c, a and then
  // b, d, cover each plan once.
  EXPECT_THAT(listed(member, "sortBy=fillCount&sortOrder=ASC&limit=2"), ElementsAre("c", "a"));
  EXPECT_THAT(listed(member, "sortBy=fillCount&limit=2&offset=2"), ElementsAre("b", "d"));
  // Plan c comes last in ascending order because its name is NULL in the table, although the reply
  // shows an empty string.
  EXPECT_THAT(listed(member, "sortBy=name&sortOrder=asc"), ElementsAre("a", "b", "d", "c"));
  member.get("/api/form-plans?workspaceId=" + outsider.workspace_id).expect_error(400, "Access denied to workspace");
  member.get("/api/form-plans?limit=many").expect_text(400, "Failed to deserialize query string: ");
}

TEST_F(Plans, AreShownOnlyToThoseWhoMayReadThem) {
  // Switches off the workspace-wide reading right of operators, so that what the member sees
  // depends on ownership and explicit grants.
  db.exec("INSERT INTO workspace_policies (workspace_id, operator_can_read_all_plans) VALUES ($1, false)", workspace);
  put_plan(server, member, "own");
  put_plan(server, admin, "shared");
  put_plan(server, admin, "secret", title);
  admin.post("/api/plans/shared/permissions", {{"subjectType", "user"},
                                               {"subjectId", member.account_id},
                                               {"canRead", true},
                                               {"canWrite", false},
                                               {"canDelete", false},
                                               {"canShare", false}});

  // Without sortOrder the names run in descending order, so shared precedes own.
  EXPECT_THAT(listed(member, "sortBy=name"), ElementsAre("shared", "own"));
  member.get("/api/form-plans/secret").expect_error(403, "Permission denied");
  member.post("/api/form-plans/secret/duplicate").expect_error(403, "Permission denied");
  // The grant on shared covers reading alone, so a purge is still refused.
  member.post("/api/form-plans/shared/purge").expect_error(403, "Permission denied");
  // Within the workspace a forbidden plan answers 403, but from another workspace it answers 404,
  // as an id that doesn't exist would.
  for (const auto& reply :
       {outsider.get("/api/form-plans/secret"), outsider.del("/api/form-plans/secret"),
        outsider.post("/api/form-plans/secret/duplicate"), outsider.post("/api/form-plans/secret/purge")})
    reply.expect_error(404, "Plan not found");
}

TEST_F(Plans, ACopySharesNoEntityWithItsSource) {
  // A refers to B, and B to Z, which has no facts of its own. The title s:A is plain text that
  // merely looks like an entity name, so it must be copied unchanged.
  put_plan(server, admin, "p",
           {{"A", "RootSection", "e:B"}, {"B", "SectionTitle", "s:A", false, "t2"}, {"B", "Points", "e:Z"}});
  tag("p", "Urgent");
  const auto reply = member.post("/api/form-plans/p/duplicate").expect(201).json();
  const std::string id = reply["planId"];
  EXPECT_EQ(reply["name"], "p (copy)");

  const auto copy = strip_facts(server, id);
  // Stops the test on a wrong size, since the lines below index up to copy[2].
  ASSERT_EQ(copy.size(), 3U);
  EXPECT_EQ(copy[0].v, "e:" + copy[1].e);
  EXPECT_EQ(copy[1], (Fact{copy[2].e, "SectionTitle", "s:A", false, "t2"}));
  // Three old and three new entities make six different names. substr(2) cuts the e: off the
  // reference, so even Z, which is only referred to, must have been renamed.
  EXPECT_EQ((std::set<std::string>{"A", "B", "Z", copy[0].e, copy[1].e, copy[2].v.substr(2)}).size(), 6U);
  EXPECT_EQ(member.get("/api/form-plans/" + id).json()["tags"][0]["name"], "Urgent");

  // The member may delete the copy of an admin's plan, having made that copy. Afterwards both
  // deleting and duplicating it treat it as absent.
  member.del("/api/form-plans/" + id).expect_bare(204);
  member.del("/api/form-plans/" + id).expect_error(404, "Plan not found");
  member.post("/api/form-plans/" + id + "/duplicate").expect_error(404, "Plan not found");
}

TEST_F(Plans, APurgeRemovesEverythingOrNothing) {
  put_plan(server, admin, "p", title);
  put_fill(server, admin, "saved", "p", title);
  // This fill gets no facts and has no file yet, which leaves its path free for the obstacle
  // below.
  put_fill(server, admin, "blank", "p");
  const auto attachment = put_attachment(server, admin, "saved");
  const std::vector files{strip_file(server, "p"), strip_file(server, "saved"), attachment};
  // Looks at the disk again on each call, so the same count serves before and after a purge.
  const auto existing = [&] { return std::ranges::count_if(files, [](const auto& file) { return fs::exists(file); }); };

  // A webhook that refers to the plan makes the deletion fail in the database. The three files,
  // three strips and one attachment row must all outlive that failure.
  db.exec("INSERT INTO inbound_webhooks (workspace_id, name, plan_id) VALUES ($1, 'hook', 'p')", workspace);
  admin.post("/api/form-plans/p/purge").expect(500);
  server.wait_for_log("Failed to delete plan: ");
  EXPECT_EQ(existing(), 3);
  EXPECT_EQ(db.count("strips"), 3);
  EXPECT_EQ(db.count("file_attachment"), 1);
  db.exec("DELETE FROM inbound_webhooks");

  const auto obstacle = strip_file(server, "blank");
  // A directory with something in it stands where the file of the blank fill would be, so removing
  // that path as a file fails. The rows have to stay although the error arises on disk.
  fs::create_directories(obstacle / "inside");
  admin.post("/api/form-plans/p/purge").expect(500);
  server.wait_for_log("Failed to delete fill strip file blank: ");
  EXPECT_EQ(db.count("strips"), 3);
  EXPECT_TRUE(fs::exists(attachment));
  fs::remove_all(obstacle);

  // With the obstacle gone the blank fill has no file at all, and the purge still succeeds, so a
  // missing file is no error.
  admin.post("/api/form-plans/p/purge").expect_bare(204);
  server.wait_for_log("Permanently purged plan p and 2 fills from workspace " + workspace);
  EXPECT_EQ(db.count("strips"), 0);
  EXPECT_EQ(existing(), 0);
}

TEST_F(Plans, APurgeWaitsForAFillThatIsBeingCreated) {
  put_plan(server, admin, "p", title);
  // Starting the server here keeps its start-up out of the open transaction below, so the one
  // blocked statement that is awaited belongs to the purge.
  server.start();
  const auto late_file = server.strip_storage() / "late.txt";
  // The temporary stream is closed at the end of this statement, so the file is complete before
  // anything else happens.
  std::ofstream(late_file) << to_strip_lines(title);
  auto other = db.connect();
  // The row is inserted but not committed. Selecting from strips yields exactly one row, the plan,
  // which becomes the parent of the new fill.
  other.exec(R"(BEGIN; INSERT INTO strips (id, kind, workspace_id, strip_source_id, parent_id, path, created_by)
                SELECT 'late', 'fill', workspace_id, strip_source_id, id, 'late.txt', created_by FROM strips)");

  auto purge = std::async(std::launch::async, [&] { return admin.post("/api/form-plans/p/purge"); });
  // Committing before the purge is blocked would merely test an ordinary purge. Once it waits, the
  // commit reveals a fill it could not have seen at first, and its row and file must go too.
  eventually([&] { return db.blocked() == 1; });
  other.exec("COMMIT");
  purge.get().expect(204);
  EXPECT_EQ(db.count("strips"), 0);
  EXPECT_FALSE(fs::exists(late_file));
}

TEST_F(Plans, AndTagsAreDescribedInTheDocument) {
  const auto document = Json::parse(server.run({"--export-openapi"}).out);
  EXPECT_EQ(document["info"], Json::parse(R"({"title":"velunda-server","version":"0.1.0","description":"",
                                              "license":{"name":""}})"));
  EXPECT_EQ(document["tags"][0],
            Json::parse(R"({"name":"form-plans","description":"Form plan management endpoints"})"));
  EXPECT_THAT(document["tags"],
              testing::Contains(Json::parse(R"({"name":"tags","description":"Tag management endpoints"})")));

  const auto& paths = document["paths"];
  // The save endpoint works but is deliberately absent from the document.
  EXPECT_FALSE(paths.contains("/api/plans/save"));
  const auto methods = [&](const char* path) {
    std::vector<std::string> found;
    for (const auto& [method, operation] : paths[path].items()) found.push_back(method);
    return found;
  };
  EXPECT_THAT(methods("/api/tags"), testing::UnorderedElementsAre("get", "post"));
  EXPECT_THAT(methods("/api/tags/{id}"), testing::UnorderedElementsAre("put", "delete"));
  EXPECT_THAT(methods("/api/form-plans/{id}"), testing::UnorderedElementsAre("get", "delete"));

  // Builds the description of an id in the path, which differs between endpoints in its
  // description text alone.
  const auto id = [](const char* description) {
    return Json{{"name", "id"},
                {"in", "path"},
                {"description", description},
                {"required", true},
                {"schema", {{"type", "string"}}}};
  };
  // The whole operation is compared, so an added response or key fails as well. The parentheses
  // around Json are needed because the macro would otherwise split its arguments at the commas
  // inside the braces.
  EXPECT_EQ(
      paths["/api/form-plans/{id}/duplicate"]["post"],
      (Json{{"tags", {"form-plans"}},
            {"summary", "Duplicate a form plan (copies strip data and tags)"},
            {"operationId", "duplicate_form_plan"},
            {"parameters", {id("Source plan ID to duplicate")}},
            {"responses",
             {{"201",
               {{"description", "Plan duplicated"},
                {"content",
                 {{"application/json", {{"schema", {{"$ref", "#/components/schemas/DuplicatePlanResponse"}}}}}}}}},
              {"403", {{"description", "Permission denied"}}},
              {"404", {{"description", "Plan not found"}}},
              {"500", {{"description", "Internal server error"}}}}}}));
  EXPECT_EQ(paths["/api/tags/{id}"]["delete"], (Json{{"tags", {"tags"}},
                                                     {"summary", "DELETE /api/tags/:id - Delete a tag"},
                                                     {"operationId", "delete_tag"},
                                                     {"parameters", {id("Tag ID")}},
                                                     {"responses", {{"204", {{"description", "Tag deleted"}}}}}}));
  EXPECT_EQ(paths["/api/strips/{id}/tags"]["put"]["requestBody"],
            Json::parse(R"({"required":true,"content":{"application/json":
                              {"schema":{"$ref":"#/components/schemas/SetStripTagsRequest"}}}})"));

  const auto& schemas = document["components"]["schemas"];
  const auto tag = Json::parse(R"({"type":"object","required":["id","name","color"],
                                   "properties":{"id":{"type":"string"},"name":{"type":"string"},"color":{"type":"string"}}})");
  EXPECT_EQ(schemas["Tag"], tag);
  // The tag schema is written out in place here, whereas the items of a page refer to FormPlanItem
  // by $ref.
  EXPECT_EQ(schemas["FormPlanItem"]["properties"]["tags"],
            (Json{{"type", "array"}, {"items", tag}, {"description", "Tags attached to this plan"}}));
  EXPECT_EQ(schemas["UpdateTagRequest"], Json::parse(R"({"type":"object","properties":{
                                              "name":{"type":"string","nullable":true},
                                              "color":{"type":"string","nullable":true}}})"));
  // No required list means that every query parameter may be left out.
  EXPECT_FALSE(schemas["ListFormPlansQuery"].contains("required"));
  EXPECT_EQ(schemas["PaginatedFormPlans"]["properties"]["items"]["items"]["$ref"], "#/components/schemas/FormPlanItem");
  EXPECT_FALSE(schemas.contains("PaginatedResponse"));
}

}  // namespace
}  // namespace velunda::test
