/*
 * Checks how roles are stored, changed and enforced through the RBAC endpoints. Rules live in the
 * policy_rule table and in the server's memory, and many tests compare the two: stored reads the
 * table, while held asks the server. In that table p rows grant a role an action on a resource,
 * and g rows give a subject a role. Default rules are written at start-up, so a test that slows or
 * breaks inserts starts the server first unless the start itself is the subject.
 */
#include <future>

#include "support/api.hpp"

namespace velunda::test {
namespace {

using testing::ElementsAre;
using testing::IsEmpty;

class Roles : public ApiTest {
 protected:
  // A role is bound to an account within one workspace, so the key joins both, as in
  // account:workspace.
  std::string subject(const Member& person) const { return person.account_id + ":" + workspace; }

  // Writes to the table behind the server's back, so it is called before the test's first request.
  void add_rule(const std::string& subject, const std::string& role) {
    db.exec("INSERT INTO policy_rule (ptype, v0, v1) VALUES ('g', $1, $2)", subject, role);
  }

  // Duplicate rows are kept in the result, so expecting a single element also proves that there is
  // a single row.
  Connection::Row stored(const Member& person) {
    return db.column("SELECT v1 FROM policy_rule WHERE v0 = $1 ORDER BY v1", subject(person));
  }

  Json held(const Member& person) const {
    return person.get("/api/rbac/my-permissions/" + workspace).expect(200).json()["roles"];
  }

  Reply change(const Client& caller, const std::string& verb, const Member& person, const std::string& role) const {
    return caller.post("/api/rbac/" + verb + "-role",
                       {{"userId", person.account_id}, {"workspaceId", workspace}, {"role", role}});
  }

  // The request names no workspace; the one to ask about comes from the caller's session.
  static Reply check(const Client& caller, const std::string& resource, const std::string& action) {
    return caller.post("/api/rbac/check-permission", {{"resource", resource}, {"action", action}});
  }

  // Runs `action` before every row that is added to the rules.
  void before_insert(const std::string& action) {
    // The action is PL/pgSQL without its final semicolon. A RAISE aborts the insert, and a PERFORM
    // pg_sleep delays it. The function and the trigger have fixed names, so a test can install one
    // hook.
    db.exec("CREATE FUNCTION hook() RETURNS trigger AS $$ BEGIN " + action + "; RETURN NEW; END $$ LANGUAGE plpgsql;" +
            "CREATE TRIGGER hook BEFORE INSERT ON policy_rule FOR EACH ROW EXECUTE FUNCTION hook()");
  }
};

TEST_F(Roles, EveryStartAddsTheDefaultRulesThatAreMissing) {
  server.start();
  EXPECT_THAT(server.log(), testing::HasSubstr("(app)... ok\n  Initializing RBAC... ok\n"));
  // The numbers agree with the matrix in the last test: its 29 pairs all belong to the admin, and
  // 11 to the operator, five each for plans and fills and one for reports.
  EXPECT_EQ(db.count("policy_rule WHERE ptype = 'p' AND v0 = 'admin'"), 29);
  EXPECT_EQ(db.count("policy_rule WHERE ptype = 'p' AND v0 = 'operator'"), 11);

  db.exec("DELETE FROM policy_rule WHERE v1 = 'reports'");
  db.exec("INSERT INTO policy_rule (ptype, v0, v1, v2) VALUES ('p', 'operator', 'users', 'read')");
  server.restart();
  // The 40 defaults plus the rule added by hand make 41, so the deleted reports rules are back and
  // the extra one was kept. The check below shows that the extra rule also takes effect.
  EXPECT_EQ(db.count("policy_rule WHERE ptype = 'p'"), 41);
  check(member, "users", "read").expect_body(R"({"allowed":true,"user_roles":["operator"]})");
}

TEST_F(Roles, RulesThatCannotBeStoredEndTheStart) {
  // The hook is in place before the first start, so the first default rule already fails to be
  // stored.
  before_insert("RAISE 'no room'");
  const auto outcome = server.run();
  EXPECT_EQ(outcome.status, 1);
  EXPECT_THAT(outcome.out, testing::EndsWith("  Initializing RBAC... FAILED\n"));
  EXPECT_THAT(outcome.err, testing::MatchesRegex("  Error: [^\n]*no room\n"));
}

TEST_F(Roles, ChangeAtOnceAndOutlastARestart) {
  EXPECT_THAT(held(member), ElementsAre("operator"));
  // Assigning replaces the role held before: the member ends up with admin alone, not with both.
  change(admin, "assign", member, "admin").expect_body(R"({"message":"Role assigned successfully","success":true})");
  EXPECT_THAT(held(member), ElementsAre("admin"));
  server.wait_for_log("User " + admin.account_id + " assigned role admin to user " + member.account_id +
                      " in workspace " + workspace);

  // Removing a role that the member no longer holds still succeeds.
  change(admin, "remove", member, "operator").expect_body(R"({"message":"Role removed successfully","success":true})");
  change(admin, "remove", admin, "admin").expect(200);
  // The admin has just given up the role, and the same session is refused at once, so the caller's
  // rights come from the current rules.
  change(admin, "assign", admin, "admin").expect_bare(403);

  server.restart();
  EXPECT_THAT(held(member), ElementsAre("admin"));
  EXPECT_THAT(held(admin), IsEmpty());
}

TEST_F(Roles, AreChangedOnlyByAnAdminLoggedInToTheWorkspace) {
  // The same account as the admin, but logged in to another workspace. Its admin role here must
  // not count.
  const auto away = add_session(admin.account_id, {{outsider.workspace_id, "operator"}});
  for (const auto* verb : {"assign", "remove"}) {
    change(anonymous, verb, member, "admin").expect_bare(401);
    // The role nonsense is invalid, yet the answer is 403 and not 400: permission is checked
    // first, so these callers learn nothing about role names.
    for (const auto* caller : {&member, &outsider, &away}) change(*caller, verb, member, "nonsense").expect_bare(403);
    change(admin, verb, member, "Admin").expect_bare(400);
  }
  EXPECT_THAT(admin.post("/api/rbac/remove-role", Json::array()).expect(422).body,
              testing::HasSubstr("struct RemoveRoleRequest with 3 elements"));
}

TEST_F(Roles, AFailedChangeLeavesTheOldRole) {
  // The defaults must be stored before the hook goes in, or the start itself would fail.
  server.start();
  before_insert("RAISE 'no room'");
  // Changing the role takes an insert, which fails here. The old role has to survive both in the
  // table and in memory.
  change(admin, "assign", admin, "operator").expect_bare(500);
  EXPECT_THAT(stored(admin), ElementsAre("admin"));
  EXPECT_THAT(held(admin), ElementsAre("admin"));
  change(admin, "assign", member, "operator").expect(200);  // held already, so nothing is written
}

TEST_F(Roles, AnAssignmentLeavesOneRowHoweverManyThereWere) {
  const auto twice = add_member(workspace, "operator");
  const auto mixed = add_member(workspace, "operator");
  // Sets up three untidy cases: two different roles, the same role twice, and a role plus two
  // copies of another.
  add_rule(subject(member), "admin");
  add_rule(subject(twice), "operator");
  for (int copy = 0; copy < 2; ++copy) add_rule(subject(mixed), "admin");
  EXPECT_THAT(held(twice), ElementsAre("operator"));

  change(admin, "assign", member, "operator").expect(200);
  change(admin, "assign", twice, "operator").expect(200);
  // Removing admin has to delete both copies, which leaves the one operator row.
  change(admin, "remove", mixed, "admin").expect(200);
  for (const auto* person : {&member, &twice, &mixed}) {
    EXPECT_THAT(stored(*person), ElementsAre("operator"));
    EXPECT_THAT(held(*person), ElementsAre("operator"));
  }
}

TEST_F(Roles, OverlappingAssignmentsTakeTurns) {
  const auto person = add_member(workspace, "");
  server.start();
  // The delay makes the two requests overlap. Had it been installed before the start, 40 default
  // rules at 0.2 seconds each would have cost about 8 seconds.
  before_insert("PERFORM pg_sleep(0.2)");
  auto other = std::async(std::launch::async, [&] { change(admin, "assign", person, "admin").expect(200); });
  change(admin, "assign", person, "operator").expect(200);
  other.get();
  // Either request may win, so no role is named. There must be one row, and memory must agree with
  // it.
  ASSERT_EQ(stored(person).size(), 1U);
  EXPECT_EQ(held(person), Json(stored(person)));
}

TEST_F(Roles, AChangeThatTimesOutWhileCommittingStillReachesMemory) {
  env["REQUEST_TIMEOUT_SECS"] = "1";
  server.start();
  // A deferred constraint trigger runs at commit, so the 1.5 seconds pass there and outlast the
  // one-second request timeout. The reply to the change is therefore not checked, only whether
  // memory and table agree afterwards.
  db.exec(
      R"(CREATE FUNCTION slow() RETURNS trigger AS $$ BEGIN PERFORM pg_sleep(1.5); RETURN NEW; END $$ LANGUAGE plpgsql;
             CREATE CONSTRAINT TRIGGER slow AFTER INSERT ON policy_rule INITIALLY DEFERRED
             FOR EACH ROW EXECUTE FUNCTION slow())");
  change(admin, "assign", admin, "operator");
  EXPECT_EQ(held(admin), Json(stored(admin)));
}

TEST_F(Roles, PermissionChecksAskAboutTheCurrentWorkspace) {
  check(member, "plans", "delete").expect_body(R"({"allowed":true,"user_roles":["operator"]})");
  check(member, "users", "read").expect_body(R"({"allowed":false,"user_roles":["operator"]})");
  // Managing users is a valid question but no default pair, so even an admin gets false and not an
  // error.
  check(admin, "users", "manage").expect_body(R"({"allowed":false,"user_roles":["admin"]})");
  // The first workspace of the session is the current one. The session calls the account an admin
  // there, but no rule does, so it holds no roles.
  check(add_session(admin.account_id, {{outsider.workspace_id, "admin"}, {workspace, "admin"}}), "plans", "read")
      .expect_body(R"({"allowed":false,"user_roles":[]})");
  // Names must match exactly: a capital letter or a trailing space is an error, not a refusal.
  check(admin, "Plans", "read").expect_bare(400);
  check(admin, "plans", "read ").expect_bare(400);
  check(add_session(admin.account_id, {}), "plans", "read").expect_bare(400);
}

TEST_F(Roles, OfOthersAreShownToAdminsOnly) {
  // Adds two admin rules whose subjects are no accounts: an unknown name, and the member's id with
  // an extra part. Neither may appear among the admins, and the second must not lend the member a
  // role.
  for (const auto& account : {std::string("nobody"), member.account_id + ":more"})
    add_rule(account + ":" + workspace, "admin");
  const auto roles = "/api/rbac/user/" + member.account_id + "/workspace/" + workspace + "/roles";
  const auto holders = "/api/rbac/workspace/" + workspace + "/role/";
  admin.get(roles).expect_json({{"userId", member.account_id}, {"workspaceId", workspace}, {"roles", {"operator"}}});
  admin.get(holders + "admin/users")
      .expect_json({{"workspaceId", workspace}, {"role", "admin"}, {"users", {admin.account_id}}});
  admin.get(holders + "Admin/users").expect_bare(400);

  const auto away = add_session(admin.account_id, {});
  for (const auto* caller : {&member, &outsider, &away}) {
    caller->get(roles).expect_bare(403);
    // The misspelt role gave the admin a 400, but these callers get 403 because permission is
    // checked first.
    caller->get(holders + "Admin/users").expect_bare(403);
  }
}

TEST_F(Roles, TheMatrixListsEveryDefaultPair) {
  const auto path = "/api/rbac/my-permissions/" + workspace;
  // The whole text is compared, so pairs that are denied must be listed as false and the keys must
  // keep this order.
  member.get(path).expect_body(
      R"({"permissions":{"fills":{"create":true,"delete":true,"list":true,"read":true,"update":true},)"
      R"("operators":{"create":false,"delete":false,"list":false,"manage":false,"read":false,"update":false},)"
      R"("plans":{"create":true,"delete":true,"list":true,"read":true,"update":true},)"
      R"("reports":{"read":true},"system":{"manage":false},)"
      R"("users":{"create":false,"delete":false,"list":false,"read":false,"update":false},)"
      R"("workspaces":{"create":false,"delete":false,"list":false,"manage":false,"read":false,"update":false}},)"
      R"("roles":["operator"],"user_id":")" +
      member.account_id + R"(","workspace_id":")" + workspace + R"("})");
  EXPECT_THAT(admin.get(path).expect(200).body, testing::Not(testing::HasSubstr("false")));
  outsider.get(path).expect_bare(403);
}

}  // namespace
}  // namespace velunda::test
