/*
 * Tests the routes for a user's own account, for consent and for the settings of a workspace. The
 * fixture gives the workspace a plan of the admin and a fill of the member, and the tests call the
 * API as admin, member, outsider or anonymous. Most state is prepared and checked by SQL next to
 * the API calls, which makes it possible to move dates back, soft-delete rows and read the audit
 * log.
 */
#include "platform/time/timestamp.hpp"
#include "support/api.hpp"
#include "support/strips.hpp"

namespace velunda::test {
namespace {

using Row = Connection::Row;

// On the owner's login, where only the statements themselves keep workspaces apart.
class Account : public ApiTest {
 protected:
  Account() {
    server.use_owner_pool();
    put_plan(server, admin, "plan");
    put_fill(server, member, "fill", "plan");
  }

  // Adds an active consent of the giver to the one fill. Repeated calls add further rows, which
  // the withdrawal test relies on.
  void consent(const Member& giver) {
    db.exec(R"(INSERT INTO consent_record (fill_id, account_id, workspace_id, consent_text_snapshot, consented_at)
               VALUES ('fill', $1, $2, 'I agree', '2026-01-02 03:04:05Z'))",
            giver.account_id, workspace);
  }

  // The query sets no order, so the tests that use it compare a log of a single row.
  std::vector<Row> audit_log() {
    return db.rows("SELECT action, actor_id, workspace_id, result, metadata FROM rbac_audit_log");
  }

  static Reply set_text(const Client& client, const std::string& id, const std::string& text) {
    return client.put("/api/form-plans/" + id + "/consent", {{"consent_text", text}});
  }

  // An SQL null comes back as the text "NULL".
  std::string summary() { return db.value("SELECT summary FROM strips WHERE id = 'plan'"); }
};

TEST_F(Account, ProfileListsEveryMembershipAndTheDeadline) {
  add_membership(member.account_id, outsider.workspace_id, "");
  // The membership added above with an empty role is stored with a null role, so this condition
  // picks out that one and leaves the member's own active.
  db.exec("UPDATE membership SET status = 'suspended' WHERE role IS NULL");
  db.exec("UPDATE account SET created_at = '2026-01-02 03:04:05'");
  EXPECT_EQ(member.get("/api/account/profile").json()["deletion_scheduled_for"], nullptr);

  // The deadline is seven days after the request and keeps the microseconds: 14 March becomes 21
  // March at the same time of day.
  db.exec("UPDATE account SET deletion_requested_at = '2999-03-14 10:00:00.123456Z'");
  member.get("/api/account/profile")
      .expect_body(fmt::format(
          R"({{"id":"{}","email":"{}","name":"{}","created_at":"2026-01-02T03:04:05Z",)"
          R"("deletion_requested_at":"2999-03-14T10:00:00.123456Z","deletion_scheduled_for":"2999-03-21T10:00:00.123456Z",)"
          R"("workspaces":[{{"workspace_id":"{}","workspace_name":"Home","role":"operator","status":"active"}},)"
          R"({{"workspace_id":"{}","workspace_name":"Elsewhere","role":"","status":"suspended"}}]}})",
          member.account_id, member.email, member.name, workspace, outsider.workspace_id));
  anonymous.get("/api/account/profile").expect_bare(401);
}

TEST_F(Account, ExportHoldsOnlyTheAccountsOwnDataAndIsAudited) {
  // Of the three fills, one is soft-deleted and one belongs to the admin, so the member's export
  // must hold just "fill".
  put_fill(server, member, "deleted", "plan");
  put_fill(server, admin, "anothers", "plan");
  db.exec("UPDATE strips SET deleted_at = NOW() WHERE id = 'deleted'");
  consent(member);
  consent(admin);
  // This export leaves an audit row for the admin, which must not turn up in the member's log
  // below.
  admin.get("/api/account/export").expect(200);

  const auto reply = member.get("/api/account/export").expect_header("content-type", "application/json");
  EXPECT_THAT(reply.header("content-disposition"),
              testing::MatchesRegex(R"(attachment; filename="velunda-data-export-[0-9]{4}-[0-9]{2}-[0-9]{2}\.json")"));
  const auto data = reply.json();
  EXPECT_EQ(data["account"]["email"], member.email);
  EXPECT_EQ(data["workspaces"].size(), 1U);
  ASSERT_EQ(data["fills"].size(), 1U);
  EXPECT_EQ(data["fills"][0]["plan_id"], "plan");
  // The audit log is still empty here: the row for an export is written after its data is
  // gathered, so it first appears in the following export.
  EXPECT_THAT(reply.body,
              testing::EndsWith(R"("consent_records":[{"fill_id":"fill","consent_text_snapshot":"I agree",)"
                                R"("consented_at":"2026-01-02T03:04:05Z","withdrawn_at":null}],"audit_log":[]})"));

  // The row is inserted after the "data_export" row but dated 2020. Finding it first below shows
  // that the log is sorted by time and not by insertion. It also names the account as target only,
  // without an actor.
  db.exec("INSERT INTO rbac_audit_log (action, target_user_id, created_at) VALUES ('older', $1, '2020-01-01')",
          member.account_id);
  EXPECT_THAT(member.get("/api/account/export").body,
              testing::HasSubstr(R"([{"action":"older","resource":null,"result":null,"metadata":null,)"
                                 R"("created_at":"2020-01-01T00:00:00Z"},{"action":"data_export","resource":null,)"
                                 R"("result":true,"metadata":{"export_type":"full_account"},)"));
}

TEST_F(Account, DeletionCanBeCancelledWithinTheGracePeriod) {
  const auto cancel = [&] { return member.post("/api/account/cancel-deletion"); };
  // Moves the stored request into the past, so the test need not wait for the period to pass.
  const auto backdate = [&](const char* age) {
    db.exec("UPDATE account SET deletion_requested_at = deletion_requested_at - $1::interval", age);
  };
  cancel().expect_error(400, "No deletion request pending");

  const std::string deadline = member.post("/api/account/delete").expect(200).json()["deletion_scheduled_for"];
  member.post("/api/account/delete").expect_error(400, "Account deletion already requested");
  const std::string stored = member.get("/api/account/profile").json()["deletion_scheduled_for"];
  EXPECT_THAT(deadline, testing::EndsWith("+00:00"));
  // The two replies write the same instant differently, one ending in "+00:00" and the other in
  // "Z", so they are compared as microseconds.
  EXPECT_EQ(Timestamp::parse(deadline)->unix_micros(), Timestamp::parse(stored)->unix_micros());

  // The grace period is 168 hours. Two minutes are left over so that a slow run still falls inside
  // it.
  backdate("167 hours 58 minutes");
  cancel().expect_bare(200);
  // There is a single row after four calls: neither the refused requests nor the cancellation is
  // logged.
  EXPECT_THAT(audit_log(), testing::ElementsAre(Row{"account_deletion_requested", member.account_id, "NULL", "t",
                                                    R"({"account_id": ")" + member.account_id + "\"}"}));

  member.post("/api/account/delete").expect(200);
  // One second past the 168 hours is enough to refuse the cancellation.
  backdate("168 hours 1 second");
  cancel().expect_error(400, "Deletion grace period has elapsed — account deletion is in progress");
}

TEST_F(Account, AFailedAuditRowIsOnlyLogged) {
  // The constraint makes each later insert fail. PostgreSQL checks existing rows when it is added,
  // so it has to come while the table is empty.
  db.exec("ALTER TABLE rbac_audit_log ADD CHECK (false)");
  member.post("/api/account/delete").expect(200);
  server.wait_for_log("ERROR velunda_server::routes::account: Failed to log GDPR event 'account_deletion_requested': ");
}

TEST_F(Account, ConsentTextLeavesTheRestOfTheSummaryAlone) {
  struct Case {
    SqlParam before;
    std::string text, after;
  };
  // An empty text removes the key, while a single blank is kept as a text. The number 1.50 must
  // keep its last digit, so the rest of the summary may not be rewritten on the way. A summary
  // that is not an object stays as it is, yet the reply is still a success.
  for (const auto& [before, text, after] : {
           Case{std::nullopt, "Yes", R"({"consent_text": "Yes"})"},
           Case{std::nullopt, "", "{}"},
           Case{R"({"a": 1.50, "consent_text": "Old"})", " ", R"({"a": 1.50, "consent_text": " "})"},
           Case{R"({"a": 1, "consent_text": "Old"})", "", R"({"a": 1})"},
           Case{R"(["consent_text"])", "", R"(["consent_text"])"},
           Case{"null", "Yes", "null"},
       }) {
    // This sets the summary of all strips, but only that of the plan is read back.
    db.exec("UPDATE strips SET summary = $1", before);
    set_text(admin, "plan", text).expect_bare(200);
    EXPECT_EQ(summary(), after);
  }
}

TEST_F(Account, ConsentTextNeedsALivePlanOfTheWorkspaceAndTheRightToWriteIt) {
  put_plan(server, member, "own");
  // The member may write to the plan they created but not to the admin's. Outsiders get 404
  // instead of 403, the same answer as for a plan that does not exist.
  set_text(member, "own", "Yes").expect(200);
  set_text(member, "plan", "Yes").expect_error(403, "Permission denied");
  set_text(outsider, "plan", "Yes").expect_error(404, "Plan not found");
  // The id exists, but it belongs to a fill.
  set_text(admin, "fill", "Yes").expect_error(404, "Plan not found");
  db.exec("UPDATE strips SET deleted_at = NOW()");
  set_text(admin, "plan", "Yes").expect_error(404, "Plan not found");
  // The refused requests wrote nothing: the summary of "plan" is still null.
  EXPECT_EQ(summary(), "NULL");
}

TEST_F(Account, WithdrawalEndsAllTheCallersConsentsAndNobodyElses) {
  const std::string path = "/api/consent/fill/withdraw";
  consent(admin);
  consent(member);
  consent(member);

  const std::string time = member.post(path).expect(200).json()["withdrawn_at"];
  // Both of the member's rows carry exactly the time in the reply, to the microsecond. A count of
  // 2 out of three consents also shows that the admin's was left alone.
  EXPECT_EQ(db.count("consent_record WHERE extract(epoch FROM withdrawn_at) * 1e6 = $1",
                     Timestamp::parse(time)->unix_micros()),
            2);
  // With the admin's consent still active, the member gets 403. Once that is withdrawn too,
  // nothing active is left and the same call gives 404.
  member.post(path).expect_error(403, "You are not the owner of this consent record");
  // One withdrawal gives one audit row, even though it ended two consents.
  EXPECT_THAT(audit_log(),
              testing::ElementsAre(Row{"consent_withdrawn", member.account_id, "NULL", "t", R"({"fill_id": "fill"})"}));

  admin.post(path).expect(200);
  member.post(path).expect_error(404, "No active consent record for this fill");
}

TEST_F(Account, OnlyAnAdminSetsTheRetentionPeriod) {
  const std::string path = "/api/workspace/retention";
  admin.put(path, {{"fill_retention_days", 0}}).expect_bare(200);
  admin.put(path, {{"fill_retention_days", 30}}).expect_bare(200);
  member.put(path, {{"fill_retention_days", 0}}).expect_error(403, "Admin role required");
  admin.put(path, {{"fill_retention_days", -1}}).expect_error(400, "Retention period must not be negative");
  // The value is still 30, so neither the member's attempt nor the negative number changed it.
  // Zero was accepted above as the lowest value.
  member.get(path).expect_body(R"({"fill_retention_days":30})");
  outsider.get(path).expect_body(R"({"fill_retention_days":null})");

  // A body without the field clears the period.
  admin.put(path, Json::object()).expect(200);
  member.get(path).expect_body(R"({"fill_retention_days":null})");
}

TEST_F(Account, AnyMemberSetsTheLanguage) {
  const std::string path = "/api/workspace/language";
  admin.put("/api/workspace/retention", {{"fill_retention_days", 30}}).expect(200);
  member.put(path, {{"default_language", ""}}).expect_bare(200);
  // The text has eleven characters. After the failure the empty language stored before it is still
  // in place.
  member.put(path, {{"default_language", "elevenchars"}}).expect_error(500, "Internal server error");
  admin.get(path).expect_body(R"({"default_language":""})");
  outsider.get(path).expect_body(R"({"default_language":null})");
  // Setting the language leaves the retention period of the same workspace untouched.
  admin.get("/api/workspace/retention").expect_body(R"({"fill_retention_days":30})");

  // This account has no workspace. A value of the wrong type is still answered with 422, so the
  // body is checked before the workspace is looked up.
  const auto homeless = add_session(add_account(), {});
  homeless.put(path, {{"default_language", 1}}).expect(422);
  homeless.get(path).expect_error(400, "No workspace available for user");
}

}  // namespace
}  // namespace velunda::test
