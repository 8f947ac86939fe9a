/*
 * Checks the routes that list workspace members and change their role or status, and what follows
 * for access. A change has to show in three places: the membership row, the stored policy rules
 * and the sessions that name the workspace. The tests make changes through the admin, then look at
 * the rules in the database and at what the affected sessions may still do. Overlapping logins and
 * failed writes test that these places stay in step.
 */
#include <future>

#include <fmt/format.h>

#include "support/api.hpp"
#include "support/password.hpp"

namespace velunda::test {
namespace {

using testing::ElementsAre;
using testing::IsEmpty;

class Members : public ApiTest {
 protected:
  // The routes go by the id of the membership row, not of the account, so one person has a
  // different path in each workspace.
  std::string path_of(const Member& person) {
    return "/api/users/" + db.value("SELECT id FROM membership WHERE account_id = $1 AND workspace_id = $2",
                                    person.account_id, workspace);
  }

  std::vector<std::string> roles_of(const Member& person) {
    // Roles are looked up under the account and workspace ids joined by a colon. No rows means
    // that the person holds no role there.
    return db.column("SELECT v1 FROM policy_rule WHERE v0 = $1", person.account_id + ":" + workspace);
  }

  Reply set_role(const std::string& role) const { return admin.put(path + "/role", {{"role", role}}); }
  Reply set_status(const std::string& status) const { return admin.put(path + "/status", {{"status", status}}); }

  // The field must hold a string in each item listed. An accountId does not qualify, as it is null
  // for an invitation without an account.
  std::vector<std::string> listed(const std::string& query, const char* field) const {
    const auto page = member.get(listing + query).expect(200).json();
    std::vector<std::string> values;
    for (const auto& item : page["items"]) values.push_back(item[field]);
    return values;
  }

  const std::string listing = "/api/users?workspaceId=" + workspace;
  // Looked up once before the test body runs, so it still names the row after the member is
  // removed.
  const std::string path = path_of(member);
};

TEST_F(Members, AreListedWithTheInvitations) {
  // The invitation has no account. It is listed with an empty name and the role operator.
  const auto id = db.value(R"(INSERT INTO membership (workspace_id, status, invited_email, invited_at)
                              VALUES ($1, 'invited', 'a@example.com', '2020-01-02 03:04:05.5Z') RETURNING id)",
                           workspace);
  // The offset lies past the three rows and is drawn back to the last of them, yet the reply
  // repeats the 10 it was given. The limit of 500 is cut to 100.
  member.get(listing + "&offset=10&limit=500")
      .expect_body(fmt::format(R"({{"items":[{{"id":"{}","email":"a@example.com","name":"","role":"operator",)"
                               R"("status":"invited","invitedAt":"2020-01-02T03:04:05.500+00:00","joinedAt":null,)"
                               R"("lastActive":null,"accountId":null}}],"totalCount":3,"limit":100,"offset":10}})",
                               id));
  const auto newest = member.get(listing).json()["items"][0];
  EXPECT_EQ(newest["accountId"], member.account_id);
  EXPECT_THAT(newest["joinedAt"].get<std::string>(), testing::EndsWith("+00:00"));

  EXPECT_THAT(listed("&sortBy=email&sortOrder=asc", "email"), ElementsAre("a@example.com", admin.email, member.email));
  EXPECT_THAT(listed("&sortBy=name&sortOrder=ASC", "name"), ElementsAre("", member.name, admin.name));
  // An unknown sort key falls back to the default order, newest first, and never becomes part of
  // the query. A limit of 0 is raised to 1.
  EXPECT_THAT(listed("&sortBy=m.id;--&limit=0", "email"), ElementsAre(member.email));
  member.get("/api/users?workspaceId=abc").expect_error(400, "Invalid workspace_id");
}

TEST_F(Members, WithEqualSortKeysAppearOnOnePageEach) {
  // With the admin and the member this makes 40 rows, or ten pages of 4.
  db.exec("INSERT INTO membership (workspace_id) SELECT $1 FROM generate_series(1, 38)", workspace);
  std::vector<std::string> seen;
  for (int offset = 0; offset < 40; offset += 4)
    for (auto& id : listed(fmt::format("&sortBy=status&limit=4&offset={}", offset), "id")) seen.push_back(id);
  // Equal keys are ordered by id. Without such a tie-break, pages fetched by separate queries
  // could repeat some rows and skip others.
  EXPECT_EQ(seen, db.column("SELECT id FROM membership WHERE workspace_id = $1 ORDER BY id", workspace));
}

TEST_F(Members, AreManagedByAdminsWhoseSessionReachesTheWorkspace) {
  // This is the admin's own account, but the session does not reach this workspace. Being an admin
  // there is not enough.
  const auto confined = add_session(admin.account_id, {{outsider.workspace_id, "admin"}});
  for (const auto* caller : {&outsider, &confined}) {
    caller->get(listing).expect_error(403, "Permission denied");
    caller->post(path + "/resend-invite").expect_error(403, "Permission denied");
  }
  for (const auto* caller : {&outsider, &confined, &member}) {
    caller->post("/api/users/invite", {{"workspaceId", workspace}, {"email", "a@b"}, {"role", "admin"}})
        .expect_error(403, "Only admins can invite users");
    caller->put(path + "/role", {{"role", "admin"}}).expect_error(403, "Only admins can update user roles");
    // The status is invalid as well, so the 403 shows that permission is checked before the value.
    caller->put(path + "/status", {{"status", "?"}}).expect_error(403, "Only admins can update user status");
    caller->del(path).expect_error(403, "Only admins can remove users");
  }
  set_status("Active").expect_error(400, "Invalid status");
  admin.del("/api/users/abc").expect_error(400, "Invalid user ID");
  // A workspace id is well formed but is no membership, so the lookup fails and not the parsing.
  outsider.del("/api/users/" + workspace).expect_error(404, "Membership not found");

  const auto pending =
      "/api/users/" +
      db.value("INSERT INTO membership (workspace_id, status) VALUES ($1, 'invited') RETURNING id", workspace);
  // A role is granted to an account, and this invitation has none yet. It can still be removed.
  admin.put(pending + "/role", {{"role", "admin"}}).expect_error(404, "Membership account not found");
  admin.del(pending).expect_body("null");
  admin.del(pending).expect(404);
}

TEST_F(Members, HoldTheRoleOfTheirRowAtOnce) {
  // The row keeps the text as sent, but only the exact word "admin" grants that role here; "Admin"
  // grants operator. This order also shows a role being taken away.
  for (const auto& [text, role, status] : {std::tuple{"admin", "admin", 200}, std::tuple{"Admin", "operator", 403}}) {
    set_role(text).expect_bare(200);
    EXPECT_THAT(roles_of(member), ElementsAre(role));
    EXPECT_EQ(listed("", "role").at(0), text);
    // The member's session is the same throughout, so a changed role takes effect without a new
    // login.
    member.put("/api/workspaces/" + workspace + "/policy", Json::object()).expect(status);
  }
}

TEST_F(Members, WhoAreShutOutLoseTheSessionsThatNameTheWorkspace) {
  add_membership(member.account_id, outsider.workspace_id, "operator");
  const Access here{workspace, "operator"};
  const Access there{outsider.workspace_id, "operator"};
  const auto elsewhere = add_session(member.account_id, {there});

  // Removal comes last because it deletes the row that path names, which the other rounds set back
  // to active.
  for (const std::string change : {"suspended", "invited", "removed"}) {
    set_status("active").expect_bare(200);
    const auto accessible = add_session(member.account_id, {there, here});
    const auto logged_in = add_session(member.account_id, {here});
    // Subtracting 1 from a JSON array drops the element at index 1, which is this workspace. It is
    // then named in accessible_workspaces alone.
    db.exec("UPDATE session SET logged_in_workspaces = logged_in_workspaces - 1 WHERE session_token = $1",
            accessible.cookie("session_token"));
    // The reverse case: this workspace is left in logged_in_workspaces alone. Either column must
    // be enough to end the session.
    db.exec("UPDATE session SET accessible_workspaces = '[]' WHERE session_token = $1",
            logged_in.cookie("session_token"));
    // Using the sessions first brings them into the server's memory, so the 401 below needs them
    // gone from there too, not just from the table.
    for (const auto* session : {&accessible, &logged_in}) session->get("/api/flags").expect(200);

    (change == "removed" ? admin.del(path) : set_status(change)).expect(200);
    for (const auto* session : {&accessible, &logged_in}) session->get("/api/flags").expect_bare(401);
    EXPECT_THAT(roles_of(member), IsEmpty());
    // A session that names the other workspace alone must outlive the change.
    elsewhere.get("/api/users?workspaceId=" + outsider.workspace_id).expect(200);
  }
}

TEST_F(Members, HoldNoRoleUntilTheyAreActiveAgain) {
  set_status("suspended").expect_bare(200);
  // The new role is kept in the row, but grants nothing during the suspension.
  set_role("admin").expect_bare(200);
  EXPECT_THAT(roles_of(member), IsEmpty());
  // The session itself claims admin. The stored rules decide, so suspended members cannot
  // reactivate themselves.
  add_session(member.account_id, {{workspace, "admin"}}).put(path + "/status", {{"status", "active"}}).expect(403);

  set_status("active").expect_bare(200);
  // The role comes from the row as it is now, not from the operator role held before the
  // suspension.
  EXPECT_THAT(roles_of(member), ElementsAre("admin"));
}

TEST_F(Members, KeepNoSessionFromALoginThatOverlapsTheirSuspension) {
  give_password(db, member.account_id);
  admin.get(listing).expect(200);
  // The trigger makes each new session row wait for an advisory lock that the test's own
  // connection holds. That stops a login in the middle of its transaction.
  db.exec(R"(CREATE FUNCTION hold() RETURNS trigger AS $$
               BEGIN PERFORM pg_advisory_xact_lock(1); RETURN NEW; END $$ LANGUAGE plpgsql;
             CREATE TRIGGER hold BEFORE INSERT ON session FOR EACH ROW EXECUTE FUNCTION hold();
             SELECT pg_advisory_lock(1))");
  auto login = std::async(
      [&] { return anonymous.post("/api/auth/login", {{"email", member.email}, {"password", known_password}}); });
  eventually([&] { return db.blocked() == 1; });
  auto suspension = std::async([&] { return set_status("suspended"); });
  // The suspension has to wait for the login. If it went ahead, it could not see the uncommitted
  // session and would leave it alive.
  eventually([&] { return db.blocked() == 2; });
  db.exec("SELECT pg_advisory_unlock(1)");

  login.get().expect(200);
  suspension.get().expect(200);
  anonymous.get("/api/flags").expect_bare(401);
}

TEST_F(Members, StayAsTheyWereWhenTheRolesCannotBeStored) {
  set_role("admin").expect(200);
  db.exec("ALTER TABLE policy_rule RENAME TO gone");
  // The three requests run in this order while the table is missing. Each must fail as a whole,
  // since a role or status saved without its rule would leave the two in disagreement.
  for (const auto& reply : {set_role("operator"), set_status("suspended"), admin.del(path)})
    reply.expect_error(500, "Internal server error");
  server.wait_for_log("Failed to sync RBAC role: ");
  // Two rows remain, so the failed removal was undone along with the other changes.
  EXPECT_THAT(listed("", "role"), ElementsAre("admin", "admin"));
  EXPECT_THAT(listed("", "status"), ElementsAre("active", "active"));

  db.exec("ALTER TABLE gone RENAME TO policy_rule");
  admin.del(path).expect(200);
  EXPECT_THAT(roles_of(member), IsEmpty());
}

}  // namespace
}  // namespace velunda::test
