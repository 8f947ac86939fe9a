/*
 * Follows a fill through its life: created as a draft, saved, submitted, locked and unlocked, and
 * watched over an event stream. A save touches the strip file, the row with its summary and search
 * strings, and perhaps a consent record, so many tests compare those parts with each other or with
 * a snapshot taken before a refusal. Races are staged either with many parallel requests or with a
 * second database connection that holds a transaction open until the server is seen waiting on it.
 */
#include <future>

#include <fmt/format.h>

#include "support/api.hpp"
#include "support/event_stream_client.hpp"
#include "support/forms.hpp"

namespace velunda::test {
namespace {

using testing::ElementsAre;
using testing::MatchesRegex;
using testing::StartsWith;

// Also the number of parallel saves in the test of overlapping saves, whose list of expected
// values has to change along with it.
constexpr int field_count = 8;

// The admin's "plan" has the fields "f0" to "f7", and in the admin's "fill" the first of them is answered.
class Fills : public ApiTest {
 protected:
  Fills() {
    auto plan = PlanFacts().section("section", "Section");
    for (int i = 0; i < field_count; ++i) plan.field("section", fmt::format("f{}", i), "Label");
    put_plan(server, admin, "plan", plan.facts);
    put_fill(server, admin, "fill", "plan", answer("f0", "first"));
  }

  // Yields two facts for one answer, a number that the counts of facts further down build on.
  static Facts answer(const std::string& field, const std::string& text) {
    return FillFacts().answer(field, "s:" + text).facts;
  }

  // Saves an answer to "f1" in "fill", but for `changes` to the request.
  static Reply save(const Client& client, const Json& changes = Json::object()) {
    // The changes replace whole members of the body: a test that passes "datoms" sends those
    // alone, without the answer to "f1".
    Json body{{"planId", "plan"}, {"fillId", "fill"}, {"datoms", answer("f1", "second")}};
    body.update(changes);
    return client.post("/api/fills/save", body);
  }

  // The expression becomes part of the statement, so it may be any SQL over the row, while the id
  // is bound. A null comes back as the text "NULL".
  std::string column(const std::string& expression, const std::string& id = "fill") {
    return db.value("SELECT " + expression + " FROM strips WHERE id = $1", id);
  }

  // Reads the answers from the summary that the server builds, in the order stored there. A path
  // that matches nothing gives an empty list, but the fill must have a summary, since "NULL" does
  // not parse as JSON.
  std::vector<std::string> summarized(const std::string& id = "fill") {
    return Json::parse(column("jsonb_path_query_array(summary, '$.structured_xml.sections.fields.value')", id));
  }

  // Changes with any row of a plan or fill, any consent and the file of "fill".
  std::string everything() {
    // Whole rows are turned into text, sorted by id so that two snapshots of the same rows are
    // equal. Only the count of consent records enters, not their contents.
    return db.value(
               "SELECT concat((SELECT array_agg(s ORDER BY id) FROM strips s), (SELECT count(*) FROM "
               "consent_record))") +
           read_file(strip_file(server, "fill"));
  }

  // Replaces the plan's whole summary, so nothing else that was in it survives.
  void ask_consent(const std::string& text) {
    db.exec("UPDATE strips SET summary = $1 WHERE id = 'plan'", Json{{"consent_text", text}});
  }

  // A member with an empty role, who may create fills and edit those, but needs a permission for
  // the admin's. Being a field, it is set up before the constructor's body runs.
  const Member guest = add_member(workspace, "");
};

TEST_F(Fills, AreCreatedAsDraftsWithoutAFile) {
  const auto reply = guest.post("/api/fills/create", {{"planId", "plan"}}).expect(200);
  const auto fill = reply.json();
  const std::string id = fill["fillId"];
  // The body is compared as text, so the order of its members counts too. Doubled braces stand for
  // single ones in the format string.
  reply.expect_body(fmt::format(
      R"({{"fillId":"{}","caseNumber":"{}","planId":"plan","workspaceId":"{}","stripSourceId":"{}","path":"{}",)"
      R"("status":"draft","createdAt":{},"createdBy":"{}"}})",
      id, column("case_number", id), workspace, column("strip_source_id", "plan"), column("path", id),
      fill["createdAt"].dump(), guest.account_id));
  EXPECT_THAT(column("path", id), MatchesRegex("fills/plan/[0-9A-Z]{26}/strip_[0-9]{8}_[0-9]{6}\\.txt"));
  // The one creation time in the reply must equal both timestamps of the row.
  EXPECT_EQ(db.count("strips WHERE id = $1 AND created_at = $2 AND updated_at = $2 AND status = 'draft'", id,
                     fill["createdAt"]),
            1);
  EXPECT_FALSE(exists(strip_file(server, id)));

  // The file first appears with a save, which must keep the case number given at creation.
  save(guest, {{"fillId", id}}).expect(200);
  EXPECT_THAT(summarized(id), ElementsAre("second"));
  EXPECT_EQ(column("case_number", id), fill["caseNumber"].get<std::string>());

  // The plan itself can be stored under this id, but the id becomes a part of the fill's path,
  // where a dot is refused.
  put_plan(server, admin, "a.b");
  guest.post("/api/fills/create", {{"planId", "a.b"}})
      .expect_error(400, "Invalid ID: Strip ID contains invalid character: '.'");
  guest.post("/api/fills/create", {{"planId", "fill"}}).expect_error(404, "Plan fill not found");
}

TEST_F(Fills, SaveStampsAppendsAndSummarizes) {
  // The two facts for "f1" leave their transaction open, while the third names "tx-2". The save
  // thus covers two transactions.
  auto sent = answer("f1", "second");
  sent.push_back({"answer-f0", "FillValue", "s:changed", true, "tx-2"});
  const Json summary{{"terms", {"Café", 7, "  ", "Red  apple"}}, {"own", {1, nullptr}}, {"structured_xml", "forged"}};
  const auto reply = save(admin, {{"datoms", sent}, {"summary", summary}}).expect(200).json();

  const Facts saved = reply["datoms"];
  // Three facts describe each transaction, so two of them add 6 to the 3 sent: 9 in all. They
  // follow the sent facts, whose order is kept.
  ASSERT_EQ(saved.size(), sent.size() + 6);
  EXPECT_EQ(Facts(saved.begin(), saved.end() - 6), sent);
  EXPECT_THAT(saved, testing::Contains(Fact{"tx-2", "tx/email", "s:" + admin.email, true, "tx-2"}));
  // The file is only appended to: the old answer to "f0" stays in it, before the new one.
  EXPECT_EQ(read_file(strip_file(server, "fill")), to_strip_lines(answer("f0", "first")) + to_strip_lines(saved));
  EXPECT_EQ(column("size_bytes"), std::to_string(file_size(strip_file(server, "fill"))));
  EXPECT_EQ(column("lock"), "NULL");

  // Of the two answers to "f0" in the file, the later one counts.
  EXPECT_THAT(summarized(), ElementsAre("changed", "second"));
  // The client's own members are stored as sent, the null included; only "structured_xml" is the
  // server's to fill.
  EXPECT_EQ(Json::parse(column("summary - 'structured_xml'")),
            (Json{{"terms", summary["terms"]}, {"own", summary["own"]}}));
  // Search strings lose case and accents, so "Café" becomes "cafe", but keep inner blanks, as in
  // "red  apple". The number and the blank text give none.
  EXPECT_EQ(column("search_strings"), R"({cafe,"red  apple"})");
  EXPECT_EQ(column("(summary#>>'{structured_xml,planVersion}')::timestamptz"), column("updated_at", "plan"));

  // With nothing to append the summary is still rebuilt. The request brings no summary of its own,
  // so the earlier client members and search strings go.
  save(admin, {{"datoms", Json::array()}}).expect_body(R"({"fillId":"fill","datoms":[]})");
  EXPECT_THAT(summarized(), ElementsAre("changed", "second"));
  EXPECT_EQ(column("summary - 'structured_xml'"), "{}");
  EXPECT_EQ(column("search_strings"), "NULL");

  // An array has no place for a "structured_xml" member, so it is stored just as it came.
  save(admin, {{"summary", {1, 2}}}).expect(200);
  EXPECT_EQ(column("summary"), "[1, 2]");
}

TEST_F(Fills, SaveStoresNoStructuredSummaryWhenAFileCannotBeRead) {
  const Json forged{{"summary", {{"own", 1}, {"structured_xml", "forged"}}}};
  put_plan(server, admin, "fileless");
  // The plan has no file to build from, and the client's "structured_xml" must not slip through in
  // place of the missing one.
  save(admin, {{"planId", "fileless"}, {"summary", forged["summary"]}}).expect(200);
  EXPECT_EQ(column("summary"), R"({"own": 1})");
  // The request named another plan, but an existing fill stays with the plan it was created from.
  EXPECT_EQ(column("parent_id"), "plan");
  save(admin, {{"planId", "fileless"}}).expect(200);
  EXPECT_EQ(column("summary"), "NULL");

  // What cannot be read cannot be appended to either, so only the log shows that it was not taken for an empty fill.
  std::filesystem::remove(strip_file(server, "fill"));
  // A directory fails to open as a file, whereas a missing file is the normal state of a new
  // draft.
  std::filesystem::create_directory(strip_file(server, "fill"));
  save(admin, forged).expect(400);
  server.wait_for_log("Failed to load fill datoms");
}

TEST_F(Fills, OverlappingSavesAllReachTheSummary) {
  // "fill" exists, while the other two ids do not, so there the eight saves also race to create
  // the row.
  for (const std::string id : {"fill", "new-1", "new-2"}) {
    std::vector<std::future<Reply>> saves;
    for (int i = 0; i < field_count; ++i)
      saves.push_back(std::async(std::launch::async, [&, i] {
        // The number is captured by value because the loop changes it while the threads run. The
        // id can be a reference, as the replies are collected before the next id begins. Each save
        // answers a field of its own, so an update lost to another save shows up as a missing
        // value.
        return save(admin, {{"fillId", id}, {"datoms", answer(fmt::format("f{}", i), std::to_string(i))}});
      }));
    for (auto& reply : saves) reply.get().expect(200);
    EXPECT_THAT(summarized(id), ElementsAre("0", "1", "2", "3", "4", "5", "6", "7")) << id;
    EXPECT_EQ(column("size_bytes", id), std::to_string(file_size(strip_file(server, id))));
  }
  EXPECT_THAT(column("concat_ws(' ', status, parent_id, case_number)", "new-1"),
              MatchesRegex("draft plan [2-9A-Y]{12}"));
}

TEST_F(Fills, ASaveThatLosesTheRaceToCreateNeedsTheRight) {
  server.start();
  auto other = db.connect();
  // The open transaction holds the id "new", so the save's own insert has to wait for it. Copying
  // created_by from "fill" makes the admin the owner of the row.
  other.exec(R"(BEGIN; INSERT INTO strips (id, kind, workspace_id, strip_source_id, parent_id, path, created_by)
                SELECT 'new', kind, workspace_id, strip_source_id, parent_id, 'new.txt', created_by
                FROM strips WHERE id = 'fill')");
  auto late = std::async(std::launch::async, [&] { return save(guest, {{"fillId", "new"}}); });
  // Without this wait the commit could come first, and the save would simply find an existing fill
  // instead of losing the race.
  eventually([&] { return db.blocked() == 1; });
  other.exec("COMMIT");
  late.get().expect_error(403, "Permission denied");
}

TEST_F(Fills, TheirCreatorIsNotRefusedByAnEarlierDecision) {
  put_fill(server, admin, "new", "plan");
  // The refusal is for the admin's fill of that id. It must not be remembered once the row is gone
  // and the guest creates a fill under the same id; the second save below then goes to an existing
  // fill.
  save(guest, {{"fillId", "new"}}).expect(403);
  db.exec("DELETE FROM strips WHERE id = 'new'");
  save(guest, {{"fillId", "new"}}).expect(200);
  save(guest, {{"fillId", "new"}}).expect(200);
}

TEST_F(Fills, ASaveThatFailsLeavesNothing) {
  // With a consent to record, a failing save has one more thing that it could leave behind.
  ask_consent("I agree");
  const auto before = everything();
  // A tab cannot stand in an entity's name, and this failure is told to the client, unlike those
  // below, which reach only the log.
  const auto reply = save(admin, {{"datoms", Facts{{"a\tb", "FillValue", "s:x"}}}}).expect(400).json();
  EXPECT_THAT(reply["error"].get<std::string>(), StartsWith("Failed to write strip: "));

  using Case = std::pair<Json, std::string>;
  // The cases fail on a missing plan, on an id unfit for a path, on an id that a plan already has,
  // and in the database, as jsonb cannot store a null character. That one is built from a count
  // and a character because the literal would end at it and be empty.
  for (const auto& [changes, logged] :
       {Case{{{"planId", "none"}}, "Plan none not found"}, Case{{{"fillId", "../up"}}, "Invalid ID: "},
        Case{{{"fillId", "plan"}}, "Database error: the id plan"},
        Case{{{"summary", {{"own", std::string(1, '\0')}}}}, "Database error: error returned from database"}}) {
    save(admin, changes).expect_error(500, "Internal server error");
    server.wait_for_log("Failed to save fill: " + logged);
  }

  // Refuses any new consent record. PostgreSQL would not accept the constraint if the failed saves
  // above had left a row in the table.
  db.exec("ALTER TABLE consent_record ADD CHECK (false)");
  save(admin).expect(500);
  server.wait_for_log("Failed to create consent record: ");
  // The consent fails after the answers were accepted, so the snapshot shows that the file is put
  // back along with the rows.
  EXPECT_EQ(everything(), before);
  EXPECT_EQ(db.count("rbac_audit_log WHERE action = 'consent_given'"), 0);

  save(admin, {{"fillId", "x\nforged"}}).expect(500);
  // Both halves of the id must be found in the one line that the wait returns, so the line break
  // cannot have started a new one.
  EXPECT_THAT(server.wait_for_log("Saving fill x"), testing::HasSubstr("forged with 2 datoms"));
}

TEST_F(Fills, ALockRecordRefusesWriters) {
  // The lock record is separate from the status "locked": it answers 409 and returns its contents,
  // where the status gives a 400.
  db.exec(R"(UPDATE strips SET lock = '{"reason": "other"}' WHERE id = 'fill')");
  const auto before = everything();
  for (const auto& reply : {save(admin), admin.post("/api/fills/fill/submit")})
    reply.expect(409).expect_json({{"error", "Strip is locked"}, {"lock", {{"reason", "other"}}}});
  EXPECT_EQ(everything(), before);
}

TEST_F(Fills, EverySaveRecordsTheConsentThatThePlanAsksFor) {
  // An empty text asks for nothing, so three saves leave two records, each with the wording in
  // force at the time.
  for (const auto* text : {"", "I agree", "I still agree"}) {
    ask_consent(text);
    save(member, {{"fillId", "new"}}).expect(200);
  }
  EXPECT_THAT(db.column("SELECT consent_text_snapshot FROM consent_record WHERE fill_id = 'new' AND account_id = $1 "
                        "AND workspace_id = $2 ORDER BY consented_at",
                        member.account_id, workspace),
              ElementsAre("I agree", "I still agree"));
  EXPECT_EQ(db.count(R"(rbac_audit_log WHERE action = 'consent_given' AND actor_id = $1 AND workspace_id = $2
                        AND metadata = '{"fill_id": "new"}')",
                     member.account_id, workspace),
            2);
}

TEST_F(Fills, ASaveThatHasBegunToWriteOutlastsItsTimeOut) {
  env["REQUEST_TIMEOUT_SECS"] = "3";
  ask_consent("I agree");
  // The trigger holds up the update that sets the lock for 3 seconds, as long as the whole request
  // may take, so the save is sure to run over. The condition spares the update that clears the
  // lock again.
  db.exec(R"(CREATE FUNCTION stall() RETURNS trigger LANGUAGE plpgsql AS 'BEGIN PERFORM pg_sleep(3); RETURN NEW; END';
             CREATE TRIGGER stall BEFORE UPDATE ON strips FOR EACH ROW WHEN (NEW.lock IS NOT NULL) EXECUTE FUNCTION stall())");
  save(admin).expect(200);
  // The steps after the delay must have been carried out too: the summary holds the new answer and
  // the consent is recorded.
  EXPECT_THAT(summarized(), ElementsAre("first", "second"));
  EXPECT_EQ(db.count("consent_record"), 1);
}

TEST_F(Fills, AreSubmittedAnyNumberOfTimes) {
  // Being archived does not stop a fill from being submitted.
  db.exec("UPDATE strips SET archived_at = NOW() WHERE id = 'fill'");
  for (int i = 0; i < 2; ++i)
    admin.post("/api/fills/fill/submit").expect_body(R"({"fillId":"fill","webhookResults":[]})");

  const auto facts = strip_facts(server, "fill");
  // The answer makes 2 facts and each submission 4, so the second submission begins at index 6 and
  // the first at index 2. Their transactions must differ.
  ASSERT_EQ(facts.size(), 10U);
  const auto tx = facts[6].tx;
  EXPECT_EQ(facts[6], (Fact{"fill", "FillSubmitted", "s:true", true, tx}));
  EXPECT_EQ(facts[7], (Fact{tx, "tx/user_id", "s:" + admin.account_id, true, tx}));
  EXPECT_NE(facts[2].tx, tx);
  // A submission is noted by its time alone: the status stays "draft", and the lock taken for
  // writing is released.
  EXPECT_EQ(column("status = 'draft' AND last_submitted_at IS NOT NULL AND lock IS NULL"), "t");

  db.exec("UPDATE strips SET deleted_at = NOW() WHERE id = 'fill'");
  for (const auto* path :
       {"/api/fills/fill/submit", "/api/fills/fill/lock", "/api/fills/plan/submit", "/api/fills/plan/lock"})
    admin.post(path).expect_error(404, "Fill not found");
  // Saving is the exception: it still goes through on a soft-deleted fill.
  save(admin).expect(200);
}

TEST_F(Fills, AreLockedAndUnlockedInTurn) {
  // The status is compared with its exact spelling. "Locked" does not count as locked, so the
  // first toggle locks the fill instead of opening it.
  db.exec("UPDATE strips SET status = 'Locked' WHERE id = 'fill'");
  admin.post("/api/fills/fill/lock").expect_body(R"({"fillId":"fill","status":"locked"})");
  save(admin).expect(400);
  admin.post("/api/fills/fill/lock").expect_body(R"({"fillId":"fill","status":"draft"})");
  save(admin).expect(200);
}

TEST_F(Fills, WritersThatOverlapALockingAreRefused) {
  server.start();
  auto toggle = db.connect();
  // The uncommitted update holds the row, so both requests have to wait for it.
  toggle.exec("BEGIN; UPDATE strips SET status = 'locked' WHERE id = 'fill'");
  auto saving = std::async(std::launch::async, [&] { return save(admin); });
  auto submitting = std::async(std::launch::async, [&] { return admin.post("/api/fills/fill/submit"); });
  // Both must be waiting before the commit. That way they pass only if they read the status again
  // after the wait instead of trusting an earlier look.
  eventually([&] { return db.blocked() == 2; });
  toggle.exec("COMMIT");

  saving.get().expect_error(400, "Fill is locked and cannot be edited");
  submitting.get().expect_error(400, "Fill is locked and cannot be submitted");
  // Neither refused request may have appended to the file.
  EXPECT_EQ(strip_facts(server, "fill"), answer("f0", "first"));
}

TEST_F(Fills, AreChangedOnlyWithTheRightToWrite) {
  const auto grant = [&](bool write) {
    admin
        .post("/api/fills/fill/permissions", {{"subjectType", "user"},
                                              {"subjectId", guest.account_id},
                                              {"canRead", true},
                                              {"canWrite", write},
                                              {"canDelete", false}})
        .expect(200);
  };
  grant(false);
  // The fill is locked as well, and the replies must still be 403: the permission is checked
  // before the status, so a guest without the right learns nothing about the lock.
  db.exec("UPDATE strips SET status = 'locked' WHERE id = 'fill'");
  const auto before = everything();
  for (const auto& reply : {save(guest), guest.post("/api/fills/fill/submit"), guest.post("/api/fills/fill/lock")})
    reply.expect_error(403, "Permission denied");
  EXPECT_EQ(everything(), before);

  grant(true);
  // The order matters, and a braced list is evaluated from left to right: the guest first unlocks
  // the fill, and only then can the save and the submission succeed.
  for (const auto& reply : {guest.post("/api/fills/fill/lock"), save(guest), guest.post("/api/fills/fill/submit")})
    reply.expect(200);
}

TEST_F(Fills, StayInTheirWorkspace) {
  server.use_owner_pool();
  put_plan(server, outsider, "theirs");
  db.exec("UPDATE strips SET case_number = 'ACDC' WHERE id = 'fill'");
  const auto before = everything();

  outsider.post("/api/fills/create", {{"planId", "plan"}}).expect_error(404, "Plan plan not found");
  // The outsider's own plan with the admin's fill, and then the admin's plan with a new fill:
  // neither mixture may be saved.
  save(outsider, {{"planId", "theirs"}}).expect(500);
  save(outsider, {{"fillId", "new"}}).expect(500);
  outsider.post("/api/fills/fill/submit").expect(404);
  outsider.post("/api/fills/fill/lock").expect(404);
  outsider.get("/api/fills/resolve-case?caseNumber=ACDC").expect(404);
  outsider.get("/api/fills/search?q=acdc&workspaceId=" + workspace).expect_error(403, "Access denied to workspace");
  // In their own workspace the outsider may search, but the case number of the other one must not
  // be found or counted.
  outsider.get("/api/fills/search?q=acdc&workspaceId=" + outsider.workspace_id)
      .expect_body(R"({"items":[],"totalCount":0,"limit":20,"offset":0})");
  EXPECT_EQ(everything(), before);
}

TEST_F(Fills, SavesAndSubmissionsReachTheirWatchers) {
  // The second round goes on with the same fill, so the submission of the first is already in its
  // file.
  for (const auto version : {http::Version::Http11, http::Version::Http2}) {
    EventStreamClient watcher(member.port(), "/api/fills/fill/events", {{"cookie", member.cookie_header()}}, version);
    const auto next_event = [&] {
      // Messages that begin with a colon are comments in the event stream format and carry no
      // data, so they are passed over.
      auto text = watcher.next().value();
      while (text.starts_with(':')) text = watcher.next().value();
      return Json::parse(text.substr(std::string_view("data:").size()));
    };

    // The failed save must send no event. If it did, that event would be read next and fail the
    // comparison.
    save(admin, {{"planId", "none"}}).expect(500);
    const auto saved = save(admin).expect(200).json()["datoms"];
    EXPECT_EQ(next_event(), (Json{{"fillId", "fill"}, {"senderId", admin.account_id}, {"datoms", saved}}));

    admin.post("/api/fills/fill/submit").expect(200);
    const auto facts = strip_facts(server, "fill");
    // A submission adds 4 facts at the end of the file, and the event must carry just these.
    EXPECT_EQ(next_event()["datoms"], Json(Facts(facts.end() - 4, facts.end())));
  }
}

}  // namespace
}  // namespace velunda::test
