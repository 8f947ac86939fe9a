/*
 * Tests which account a login through the workspace's provider ends in, and what that session may
 * do. invite writes memberships in the invited state straight into the database, configure stores
 * the provider, and sign_in runs a login with the email the provider is to report. The tests then
 * compare the reply, the account, membership and login_method rows and the workspaces noted in the
 * session. Memberships are prepared before the login, since the login decides by them.
 */
#include <future>

#include "support/sign_on.hpp"
#include "support/strips.hpp"

namespace velunda::test {
namespace {

using Rows = std::vector<Connection::Row>;

class SignOnAccounts : public SignOnTest {
 protected:
  // Gives the membership's id.
  std::string invite(const std::string& workspace_id, const std::string& email, const std::string& token,
                     const SqlParam& role = "operator") {
    return db.value(R"(INSERT INTO membership (workspace_id, invited_email, invitation_token, role, status)
                       VALUES ($1, $2, $3, $4, 'invited') RETURNING id)",
                    workspace_id, email, token, role);
  }

  // The caller is taken where the test calls this, so a failure points there. The cookie is
  // checked too, because the redirect alone does not show that no session was opened.
  static void expect_turned_away(const Reply& reply, const std::string& error, Caller caller = Caller::current()) {
    reply.expect_bare(307, caller).expect_header("location", "/?error=" + error, caller);
    if (!reply.set_cookie("session_token").empty()) fail_at(caller, "A session was opened");
  }

  Json session_workspaces() {
    return Json::parse(db.value("SELECT accessible_workspaces FROM session WHERE session_token = $1",
                                browser.cookie("session_token")));
  }
};

TEST_F(SignOnAccounts, OfActiveMembersAreLinkedOnce) {
  db.exec("UPDATE account SET email = 'Grace@Example.com' WHERE id = $1", member.account_id);
  // This invitation offers a higher role to somebody who is already a member. It must stay unused,
  // even when the second login names its token.
  invite(workspace, "grace@example.com", "unused", "admin");
  configure();
  for (const auto* query : {"", "?invitation_token=unused"})
    sign_in("GRACE@example.com", query).expect_header("location", "/");
  EXPECT_EQ(db.rows("SELECT account_id, method, email, provider_id FROM login_method"),
            (Rows{{member.account_id, "oidc", "grace@example.com", provider.url()}}));
  EXPECT_EQ(db.count("membership WHERE status = 'invited'"), 1);
  browser.get("/api/tags").expect(200);
  browser.get(settings).expect(403);
}

TEST_F(SignOnAccounts, AreNeitherMadeNorEnteredWithoutAPlaceInTheWorkspace) {
  db.exec("UPDATE membership SET status = 'suspended' WHERE account_id = $1", member.account_id);
  invite(workspace, outsider.email, "has-account");
  invite(workspace, "invited@example.com", "own");
  invite(outsider.workspace_id, "invited@example.com", "foreign");
  invite(outsider.workspace_id, "elsewhere@example.com", "elsewhere");
  invite(workspace, "webhook", "reserved");
  // invite runs first, as an argument, and its id is then used to let the invitation expire. NOW()
  // is already past when the login comes.
  db.exec("UPDATE membership SET invitation_expires_at = NOW() WHERE id = $1",
          invite(workspace, "late@example.com", "late"));
  configure();

  const std::pair<std::string, std::string> cases[] = {
      {member.email, ""},
      {outsider.email, ""},
      {outsider.email, "?invitation_token=has-account"},
      {"stranger@example.com", ""},
      {"stranger@example.com", "?invitation_token=own"},
      {"invited@example.com", "?invitation_token="},
      {"invited@example.com", "?invitation_token=foreign"},
      {"elsewhere@example.com", ""},
      {"Webhook", ""},
      {"late@example.com", ""},
      {"late@example.com", "?invitation_token=late"},
  };
  for (const auto& [email, query] : cases) {
    SCOPED_TRACE(email + query);
    expect_turned_away(sign_in(email, query), "no_invitation");
  }
  EXPECT_EQ(db.count("account"), 3);
  EXPECT_EQ(db.count("login_method"), 0);
}

TEST_F(SignOnAccounts, AreMadeFromTheNamedOrElseTheNewestInvitation) {
  invite(workspace, "first.last@example.com", "older", "admin");
  // This later invitation wins over the older one for the same email, written in other letter
  // case. Its null role becomes member, so the older admin role must not show up.
  const auto newest = invite(workspace, "First.Last@example.com", "newer", std::nullopt);
  const auto named = invite(workspace, "boss@example.com", "named", "admin");
  invite(workspace, "boss@example.com", "later");
  configure();
  const auto accepted = [&](const std::string& id) {
    return db.rows(R"(SELECT a.name, a.email, m.status, m.invitation_token, m.joined_at IS NOT NULL
                      FROM membership m JOIN account a ON a.id = m.account_id WHERE m.id = $1)",
                   id);
  };

  // Only a translated name is sent, so the account takes the part before the @, first.last. An
  // empty name, as in the second login, is kept as it is.
  browser.get(begin_login("first.last@example.com", honest({{"name#de", "Erster"}}))).expect_header("location", "/");
  EXPECT_EQ(accepted(newest), (Rows{{"first.last", "first.last@example.com", "active", "NULL", "t"}}));
  EXPECT_EQ(session_workspaces(), Json::array({{{"ws_id", workspace}, {"role", "member"}}}));
  browser.get("/api/users?workspaceId=" + workspace).expect(200);
  browser.get(settings).expect(403);

  browser.get(begin_login("boss@example.com", honest({{"name", ""}}), "?invitation_token=named")).expect(307);
  EXPECT_EQ(accepted(named), (Rows{{"", "boss@example.com", "active", "NULL", "t"}}));
  browser.get(settings).expect(200);
}

TEST_F(SignOnAccounts, LeaveNothingBehindWhenTheInvitationCannotBeTaken) {
  const auto invitation = invite(workspace, "new@example.com", "token");
  const auto rival = add_account();
  configure();
  // The name of 256 characters makes the creation of the account fail. The invitation has to
  // survive this, as the second half uses it again.
  expect_turned_away(browser.get(begin_login("new@example.com", honest({{"name", std::string(256, 'x')}}))),
                     "oidc_error");
  server.wait_for_log("OIDC account resolution failed: Create account: ");

  auto other = db.connect();
  other.exec("BEGIN");
  // The uncommitted change holds the lock on the membership's row. The login runs into it and
  // waits, and learns only after the commit that the rival has the invitation.
  other.exec("UPDATE membership SET status = 'active', account_id = $1 WHERE id = $2", rival, invitation);
  auto late = std::async(std::launch::async, [&] { return sign_in("new@example.com"); });
  // Committing before the login is blocked would test an invitation that was already taken, not
  // the race.
  eventually([&] { return db.blocked() == 1; });
  other.exec("COMMIT");
  expect_turned_away(late.get(), "no_invitation");
  EXPECT_EQ(db.value("SELECT account_id FROM membership WHERE id = $1", invitation), rival);
  EXPECT_EQ(db.count("account WHERE email = 'new@example.com'"), 0);
  EXPECT_EQ(db.count("login_method"), 0);
}

TEST_F(SignOnAccounts, ReachOnlyTheWorkspaceOfTheProvider) {
  server.use_owner_pool();
  // The outsider now belongs to both workspaces. The login goes through the provider of one, so
  // the session may list that one alone.
  add_membership(outsider.account_id, workspace, "operator");
  const auto& elsewhere = outsider.workspace_id;
  const auto invitation = "/api/users/" + invite(elsewhere, "new@example.com", "token");
  const auto place = "/api/workspaces/" + elsewhere;
  put_plan(server, outsider, "plan");
  put_fill(server, outsider, "fill", "plan");
  const auto group = "/api/groups/" + db.value(
                                          "INSERT INTO permission_groups (workspace_id, name, created_by) "
                                          "VALUES ($1, 'Staff', $2) RETURNING id",
                                          elsewhere, outsider.account_id);
  configure();
  sign_in(outsider.email).expect_header("location", "/");
  EXPECT_EQ(session_workspaces(), Json::array({{{"ws_id", workspace}, {"role", "operator"}}}));
  browser.get("/api/users?workspaceId=" + workspace).expect(200);

  browser.get("/api/users?workspaceId=" + elsewhere).expect_error(403, "Permission denied");
  browser.post("/api/users/invite", {{"workspaceId", elsewhere}, {"email", "a@example.com"}, {"role", "admin"}})
      .expect_error(403, "Only admins can invite users");
  browser.post(invitation + "/resend-invite").expect_error(403, "Permission denied");
  browser.put(invitation + "/role", {{"role", "admin"}}).expect_error(403, "Only admins can update user roles");
  browser.put(invitation + "/status", {{"status", "active"}}).expect_error(403, "Only admins can update user status");
  browser.del(invitation).expect_error(403, "Only admins can remove users");
  browser.post(place + "/groups", {{"name", "Mine"}}).expect_bare(403);
  browser.del(group).expect_bare(403);
  browser.put(place + "/policy", Json::object()).expect_bare(403);
  for (const auto& path : std::vector<std::string>{place + "/groups", group, group + "/members", place + "/policy",
                                                   "/api/plans/plan/permissions", "/api/fills/fill/permissions"}) {
    browser.get(path).expect_bare(403);
    // The same account reads the same path with its other session, so the refusal above comes from
    // the session and not from a lack of rights.
    outsider.get(path).expect(200);
  }
}

}  // namespace
}  // namespace velunda::test
