/*
 * Follows an invitation from its issue to its acceptance, by login with an existing account or by
 * registering a new one. invite() turns the issued link into the public path, and log_in() and
 * sign_up() post a valid body there with a test's changes laid over it. The remaining helpers read
 * the membership and role rows, to show what was really stored. Accepting leaves a session cookie
 * on `anonymous`, which later requests use. The last tests use locks and a trigger to slip a
 * change in between the steps of an acceptance.
 */
#include <future>

#include <fmt/format.h>

#include "support/api.hpp"
#include "support/password.hpp"

namespace velunda::test {
namespace {

using testing::ElementsAre;

// A refusal is sent with status 200, so only the body tells it from success, with both ids present
// as null.
Json refusal(const std::string& message) {
  return {{"success", false}, {"message", message}, {"workspaceId", nullptr}, {"accountId", nullptr}};
}

class Invitations : public ApiTest {
 protected:
  struct Invitation {
    std::string id;
    std::string link;
    std::string path;  // of the public routes
  };

  // log_in() sends this account's address and password by default; without a password the login
  // would be refused.
  Invitations() { give_password(db, outsider.account_id); }

  Reply issue(const std::string& role) const {
    // The address belongs to neither account that accepts later: the link admits its holder,
    // whatever address they give.
    return admin.post("/api/users/invite", {{"workspaceId", workspace}, {"email", " New@x"}, {"role", role}})
        .expect(200);
  }

  Invitation invite(const std::string& role = "operator") const {
    const auto issued = issue(role).json();
    const std::string link = issued["invitationLink"];
    // Takes the link from its last slash on, so "/invite/abc" gives "/api/invitations/abc", with
    // or without a domain in front.
    return {issued["id"], link, "/api/invitations" + link.substr(link.rfind('/'))};
  }

  Reply log_in(const Invitation& invitation, const Json& changes = Json::object()) const {
    Json body{{"email", outsider.email}, {"password", known_password}};
    body.update(changes);
    return anonymous.post(invitation.path + "/accept-login", body);
  }

  Reply sign_up(const Invitation& invitation, const Json& changes = Json::object()) const {
    Json body{{"name", "Zoe"}, {"email", "zoe@example.com"}, {"password", "12345678"}};
    body.update(changes);
    return anonymous.post(invitation.path + "/accept-register", body);
  }

  std::string stored(const Invitation& invitation, const std::string& column) {
    // A column name cannot be a query parameter, so it is pasted into the statement; callers pass
    // literals.
    return db.value("SELECT " + column + " FROM membership WHERE id = $1", invitation.id);
  }

  std::vector<std::string> roles_of(const std::string& account_id) {
    // Roles are kept under "account:workspace" in v0, with the role's name in v1.
    return db.column("SELECT v1 FROM policy_rule WHERE v0 = $1", account_id + ":" + workspace);
  }

  // Counts the rows for any account in this workspace. The admin and the member make two before
  // anybody joins.
  long role_holders() { return db.count("policy_rule WHERE v0 LIKE '%:' || $1", workspace); }
};

TEST_F(Invitations, AreIssuedForSevenDaysOnTheShareLinkDomain) {
  const auto issued = issue("viewer").json();
  // The address is repeated as sent, so its leading space follows the one after "for".
  EXPECT_EQ(issued["message"], "Invitation created for  New@x");
  EXPECT_THAT(issued["invitationLink"].get<std::string>(), testing::MatchesRegex("/invite/[A-Za-z0-9]{64}"));
  EXPECT_THAT(issued["expiresAt"].get<std::string>(), testing::EndsWith("+00:00"));
  // Seven days are 168 hours; rounding absorbs the moment between the issue and this query.
  EXPECT_EQ(db.value("SELECT round(extract(epoch FROM $1::timestamptz - NOW()) / 3600)", issued["expiresAt"]), "168");

  db.exec("INSERT INTO workspace_settings (workspace_id, share_link_domain) VALUES ($1, 'https://f.example/')",
          workspace);
  EXPECT_THAT(invite().link, testing::StartsWith("https://f.example//invite/"));
}

TEST_F(Invitations, ForAnAdminAreShownAgainToAdminsOnly) {
  const auto resend = [](const Member& caller, const Invitation& invitation) {
    return caller.post("/api/users/" + invitation.id + "/resend-invite");
  };
  const auto for_operator = invite();
  const auto for_admin = invite("admin");
  // Resending gives back the link already issued and makes no new token. A member who is not an
  // admin gets it for an operator's invitation but not for an admin's.
  resend(member, for_operator).expect_json({{"invitationLink", for_operator.link}});
  resend(member, for_admin).expect_error(403, "Permission denied");
  resend(admin, for_admin).expect_json({{"invitationLink", for_admin.link}});

  log_in(for_operator).expect(200);
  // Accepting removes the token, so there is no link left to show.
  resend(admin, for_operator).expect_error(404, "No invitation token found");
  resend(admin, {.id = "abc"}).expect_error(400, "Invalid membership ID");
}

TEST_F(Invitations, SayWhyTheyCannotBeAccepted) {
  const auto invitation = invite("viewer");
  // A fixed time far ahead lets the whole body be compared as text.
  db.exec("UPDATE membership SET invitation_expires_at = '2999-01-01Z' WHERE id = $1", invitation.id);
  anonymous.get(invitation.path)
      .expect_body(fmt::format(R"({{"isValid":true,"workspaceName":"Home","workspaceId":"{}","role":"viewer",)"
                               R"("invitedBy":"{}","expiresAt":"2999-01-01T00:00:00+00:00","errorMessage":null}})",
                               workspace, admin.name));

  // The changes pile up on one row. It is still suspended in the second round, where the reason is
  // the expiry, so the expiry is checked before the status. No expiry at all counts as expired.
  for (const auto& [change, reason] : {std::pair{"status = 'suspended'", "This invitation has already been used"},
                                       std::pair{"invitation_expires_at = NOW()", "This invitation has expired"},
                                       std::pair{"invitation_expires_at = NULL", "This invitation has expired"}}) {
    db.exec(fmt::format("UPDATE membership SET {} WHERE id = $1", change), invitation.id);
    const auto shown = anonymous.get(invitation.path).expect(200).json();
    EXPECT_EQ(shown["isValid"], false);
    EXPECT_EQ(shown["errorMessage"], reason);
    log_in(invitation).expect(200).expect_json(refusal(reason));
    sign_up(invitation).expect(200).expect_json(refusal(reason));
  }
  anonymous.get("/api/invitations/unknown")
      .expect_body(R"({"isValid":false,"workspaceName":null,"workspaceId":null,"role":null,"invitedBy":null,)"
                   R"("expiresAt":null,"errorMessage":"Invitation not found"})");
}

TEST_F(Invitations, AdmitAnAccountIntoTheInvitedWorkspace) {
  const auto invitation = invite("admin");
  // The first letter is sent as a capital, and the account is found all the same.
  log_in(invitation, {{"email", "P" + outsider.email.substr(1)}, {"referralCode", " code "}})
      .expect_body(fmt::format(
          R"({{"success":true,"message":"Welcome! You have joined the workspace.","workspaceId":"{}","accountId":"{}"}})",
          workspace, outsider.account_id));
  EXPECT_EQ(stored(invitation, "referral_code"), "code");
  EXPECT_THAT(roles_of(outsider.account_id), ElementsAre("admin"));

  // The invited workspace comes first in the new session, ahead of the account's own.
  EXPECT_THAT(db.rows("SELECT accessible_workspaces->0->>'ws_id', logged_in_workspaces->>0 FROM session "
                      "WHERE session_token = $1",
                      anonymous.cookie("session_token"))
                  .at(0),
              ElementsAre(workspace, workspace));
  // The request names no workspace; the tag lands in the one just joined.
  anonymous.post("/api/tags", {{"name", "First"}, {"color", "red"}}).expect(200);
  EXPECT_EQ(db.value("SELECT workspace_id FROM tags"), workspace);
  anonymous.get("/api/users?workspaceId=" + outsider.workspace_id).expect(200);

  // A used token is gone, so accepting again is a 404 and not a refusal with a reason.
  log_in(invitation).expect_bare(404);
  sign_up(invitation).expect_bare(404);
  const auto second = invite();
  // The account already belongs to the workspace, so the second membership cannot be stored and
  // the invitation stays open.
  log_in(second).expect_bare(500);
  EXPECT_EQ(stored(second, "status"), "invited");
}

TEST_F(Invitations, ShareTheLimitOnGuessesWithTheLogin) {
  const auto invitation = invite();
  // Four wrong guesses here and one at the login make five. The sixth try has the right password
  // and still gets 429, so both routes count together, and writing the address differently does
  // not start a new count.
  for (int guess = 0; guess < 4; ++guess)
    log_in(invitation, {{"password", "wrong"}}).expect_json(refusal("Invalid email or password"));
  anonymous.post("/api/auth/login", {{"email", outsider.email}, {"password", "wrong"}}).expect(200);
  log_in(invitation, {{"email", "P" + outsider.email.substr(1)}}).expect_bare(429);

  give_password(db, member.account_id);
  // An account without a password is answered just like a wrong guess; a hash that cannot be read
  // is a server error instead.
  db.exec("UPDATE login_method SET hashed_password = NULL");
  log_in(invitation, {{"email", member.email}}).expect_json(refusal("Invalid email or password"));
  db.exec("UPDATE login_method SET hashed_password = 'no hash'");
  log_in(invitation, {{"email", member.email}}).expect_bare(500);
}

TEST_F(Invitations, RegisterANewAccount) {
  // Role names are case-sensitive: "admin" made an admin above, while this one ends as an
  // operator.
  const auto invitation = invite("Admin");
  const auto joined =
      sign_up(invitation, {{"name", " Zoë "}, {"email", " ZOË@example.com "}, {"referralCode", " code "}}).json();
  EXPECT_EQ(joined["message"], "Account created! Welcome to the workspace.");
  EXPECT_THAT(db.rows("SELECT name, email FROM account WHERE id = $1", joined["accountId"]).at(0),
              ElementsAre("Zoë", "zoë@example.com"));
  // Registration keeps the code's spaces, where the login route trims them.
  EXPECT_EQ(stored(invitation, "referral_code"), " code ");
  EXPECT_THAT(roles_of(joined["accountId"]), ElementsAre("operator"));

  anonymous.get("/api/users?workspaceId=" + workspace).expect(200);
  const auto login = anonymous.post("/api/auth/login", {{"email", "Zoë@example.com"}, {"password", "12345678"}});
  EXPECT_EQ(login.json()["success"], true);
}

TEST_F(Invitations, RefuseABadRegistrationAndKeepNothingOfIt) {
  const auto invitation = invite();
  for (const auto& [field, value, reason] :
       {std::tuple{"name", "\u00a0 ", "Name is required"}, std::tuple{"email", "zoe", "Valid email is required"},
        std::tuple{"password", "1234567", "Password must be at least 8 characters"}})
    sign_up({.path = "/api/invitations/unknown"}, {{field, value}}).expect(200).expect_json(refusal(reason));
  // The address is trimmed and its case ignored before it is compared with the existing accounts.
  sign_up(invitation, {{"email", " P" + outsider.email.substr(1)}})
      .expect_json(refusal("An account with this email already exists. Please use 'I have an account' to login."));

  // A code of 101 characters cannot be stored. When registering, that undoes everything: no
  // account remains and the invitation can still be used.
  sign_up(invitation, {{"referralCode", std::string(101, 'x')}}).expect_bare(500);
  EXPECT_EQ(db.count("account WHERE name = 'Zoe'"), 0);
  EXPECT_EQ(stored(invitation, "status"), "invited");
}

TEST_F(Invitations, StandWhenTheReferralCodeAndTheRoleCannotBeStored) {
  const auto invitation = invite();
  // With its table renamed, the role cannot be written. Unlike in a registration, a failed code or
  // role is only logged here, and the account has joined all the same.
  db.exec("ALTER TABLE policy_rule RENAME TO gone");
  EXPECT_EQ(log_in(invitation, {{"referralCode", std::string(101, 'x')}}).json()["success"], true);
  server.wait_for_log("Failed to save referral code: ");
  server.wait_for_log("Failed to assign RBAC role on invitation accept: ");
}

TEST_F(Invitations, AdmitOneOfSeveralWhoAcceptAtOnce) {
  const auto invitation = invite();
  const auto accounts = db.count("account");
  auto holder = db.connect();
  // Row locks let plain reads through, so both attempts see an open invitation before they stall
  // at changing it.
  holder.exec("BEGIN; SELECT FROM membership FOR NO KEY UPDATE");
  std::array attempts{std::async([&] { return sign_up(invitation); }),
                      std::async([&] { return sign_up(invitation, {{"email", "other@example.com"}}); })};
  eventually([&] { return db.blocked() == 2; });
  holder.exec("COMMIT");

  auto winner = attempts[0].get();
  auto loser = attempts[1].get();
  // Either attempt may get the row first, so the two are sorted by outcome.
  if (winner.json()["success"] == false) std::swap(winner, loser);
  EXPECT_EQ(winner.json()["accountId"], stored(invitation, "account_id"));
  loser.expect(200).expect_json(refusal("This invitation has already been used"));
  EXPECT_EQ(loser.set_cookie("session_token"), "");
  // The loser's new account is not kept either.
  EXPECT_EQ(db.count("account"), accounts + 1);
  // The two from the start and the winner.
  EXPECT_EQ(role_holders(), 3);
}

TEST_F(Invitations, ThatAreWithdrawnDuringTheAcceptanceAdmitNobody) {
  for (const auto* withdrawal : {"DELETE FROM membership", "UPDATE membership SET status = 'suspended'",
                                 "UPDATE membership SET invitation_token = NULL"}) {
    const auto invitation = invite("admin");
    auto holder = db.connect();
    // Until the commit the acceptance still reads the old, open invitation and then waits for the
    // row. It must check again once it has the row, or it would admit someone to a withdrawn
    // membership.
    holder.exec(fmt::format("BEGIN; {} WHERE id = '{}'", withdrawal, invitation.id));
    auto attempt = std::async([&] { return log_in(invitation); });
    eventually([&] { return db.blocked() == 1; });
    holder.exec("COMMIT");
    attempt.get().expect_json(refusal("This invitation has already been used"));
  }
  EXPECT_EQ(anonymous.cookie("session_token"), "");
  // Still only the admin and the member, after all three withdrawals.
  EXPECT_EQ(role_holders(), 2);
}

TEST_F(Invitations, GiveNoRoleToAMemberSuspendedRightAfterJoining) {
  const auto invitation = invite("admin");
  // The referral code is written between the joining and the role.
  db.exec(R"(CREATE FUNCTION suspend() RETURNS trigger AS $$
               BEGIN NEW.status = 'suspended'; RETURN NEW; END $$ LANGUAGE plpgsql;
             CREATE TRIGGER suspend BEFORE UPDATE ON membership FOR EACH ROW
               WHEN (NEW.referral_code IS NOT NULL) EXECUTE FUNCTION suspend())");
  // The joining leaves referral_code null, so the trigger stays quiet until the code is written
  // and then suspends the membership. The acceptance is still answered as usual, but the role step
  // must see the new status and add nothing.
  log_in(invitation, {{"referralCode", "code"}}).expect(200);
  EXPECT_EQ(role_holders(), 2);
}

}  // namespace
}  // namespace velunda::test
