/*
 * Drives login and logout over HTTP and checks the answers, the cookies and the session rows
 * behind them. Login logs in with the anonymous client, whose cookie then finds the new row for
 * session_lists(). Logout uses a client that keeps sending its token, so that it is the server
 * that must refuse it. Some tests alter the schema or hold a lock to reach failures and overlaps.
 */
#include <future>

#include "support/api.hpp"
#include "support/password.hpp"

namespace velunda::test {
namespace {

// Comes with status 200, and is the same for an unknown address, a wrong password and an unusable
// login method.
constexpr auto refusal = R"({"success":false,"message":"Invalid email or password","account_id":null,)"
                         R"("workspace_id":null,"workspace_name":null,"role":null,"default_language":null})";
constexpr auto logged_out = R"({"success":true,"message":"Logout successful"})";

class Login : public ApiTest {
 protected:
  Login() { give_password(db, admin.account_id); }

  Reply log_in(const std::string& email, const std::string& password = known_password) {
    return anonymous.post("/api/auth/login", {{"email", email}, {"password", password}});
  }

  Json session_lists() {
    return Json::parse(
        db.value("SELECT json_build_array(accessible_workspaces, logged_in_workspaces) FROM session "
                 "WHERE session_token = $1",
                 anonymous.cookie("session_token")));
  }
};

TEST_F(Login, OpensAFurtherSessionForAnAddressInAnyCase) {
  // Å is outside ASCII, so folding only the ASCII letters would not match the typed address.
  db.exec("UPDATE login_method SET email = 'åsa@example.com'");
  db.exec("INSERT INTO workspace_settings (workspace_id, default_language) VALUES ($1, 'sv')", workspace);

  const auto reply = log_in("ÅSA@Example.com").expect(200);
  reply.expect_body(R"({"success":true,"message":"Login successful","account_id":")" + admin.account_id +
                    R"(","workspace_id":")" + workspace +
                    R"(","workspace_name":"Home","role":"admin","default_language":"sv"})");
  EXPECT_THAT(reply.set_cookie("session_token"), testing::ContainsRegex("^session_token=[A-Za-z0-9]{32};.*HttpOnly"));
  anonymous.get("/api/tags").expect(200);
  admin.get("/api/tags").expect(200);
}

TEST_F(Login, TakesTheActiveMembershipsInTheOrderOfJoining) {
  const auto first = add_workspace("First");
  // An empty role is answered as operator but stored in the session as member.
  add_membership(admin.account_id, first, "");
  add_membership(admin.account_id, outsider.workspace_id, "admin");
  // Puts First ahead of the fixture's workspace, though its membership was added later.
  db.exec("UPDATE membership SET joined_at = '2020-01-01' WHERE workspace_id = $1", first);
  db.exec("UPDATE membership SET status = 'suspended' WHERE workspace_id = $1", outsider.workspace_id);

  const auto answer = log_in(admin.email).json();
  EXPECT_EQ(answer["workspace_id"], first);
  EXPECT_EQ(answer["role"], "operator");
  const auto accessible =
      Json::array({{{"ws_id", first}, {"role", "member"}}, {{"ws_id", workspace}, {"role", "admin"}}});
  EXPECT_EQ(session_lists(), Json::array({accessible, Json::array({first, workspace})}));

  db.exec("UPDATE membership SET status = 'invited'");
  const auto homeless = log_in(admin.email).json();
  EXPECT_EQ(homeless["success"], true);
  EXPECT_EQ(homeless["role"], nullptr);
  EXPECT_EQ(session_lists().dump(), "[[],[]]");
}

TEST_F(Login, RefusesWithoutSayingWhy) {
  log_in("nobody@example.com").expect(200).expect_body(refusal);
  log_in(admin.email, "wrong").expect(200).expect_body(refusal);
  // The changes add up: the second sets method back to email, so that only the missing hash is
  // left to cause the refusal.
  for (const auto* change : {"method = 'oidc'", "method = 'email', hashed_password = NULL", "hashed_password = ''"}) {
    db.exec(std::string("UPDATE login_method SET ") + change);
    log_in(admin.email).expect(200).expect_body(refusal);
  }
  // Text that is no hash is an error and not a refusal, hence 500.
  db.exec("UPDATE login_method SET hashed_password = $1", known_password);
  log_in(admin.email).expect_bare(500);
  EXPECT_EQ(anonymous.cookie("session_token"), "");
}

TEST_F(Login, AllowsAnAddressFiveAttempts) {
  give_password(db, member.account_id);
  // Rejected for the missing password, and not counted: the four logins and the one with a capital
  // P make five, so the next gets 429.
  anonymous.post("/api/auth/login", {{"email", admin.email}}).expect(422);
  for (int attempt = 0; attempt < 4; ++attempt) log_in(admin.email).expect(200);
  log_in("P" + admin.email.substr(1), "wrong").expect(200);

  log_in(admin.email).expect_bare(429);
  // Another address has its own count.
  EXPECT_EQ(log_in(member.email).json()["success"], true);
}

TEST_F(Login, SucceedsWithoutTheLanguage) {
  // Starts before the column goes, so that a running server meets the loss.
  server.start();
  db.exec("ALTER TABLE workspace_settings DROP COLUMN default_language");
  EXPECT_EQ(log_in(admin.email).expect(200).json()["success"], true);
}

class Logout : public ApiTest {
 protected:
  Reply log_out() {
    auto reply = keeper.post("/api/auth/logout");
    // Checked for the failed logouts too: the client is told to drop the token even when the
    // session stays.
    EXPECT_THAT(reply.set_cookie("session_token"), testing::ContainsRegex("^session_token=;.*Max-Age=0"));
    return reply;
  }

  // A client that goes on sending the token after it was told to drop it.
  const Client keeper = anonymous.with_header("Cookie", admin.cookie_header());
};

TEST_F(Logout, EndsOneSessionAtOnce) {
  const auto second = add_session(admin.account_id, {{workspace, "admin"}});
  keeper.get("/api/tags").expect(200);
  log_out().expect(200).expect_body(logged_out);
  keeper.get("/api/tags").expect_bare(401);
  second.get("/api/tags").expect(200);

  // A token whose session has ended gets the same answer; a client without one is sent no cookie.
  log_out().expect(200).expect_body(logged_out);
  EXPECT_EQ(anonymous.post("/api/auth/logout").expect(200).expect_body(logged_out).set_cookie("session_token"), "");
}

TEST_F(Logout, SaysSoWhenTheSessionStays) {
  server.start();
  db.exec("ALTER TABLE session RENAME TO hidden");
  log_out().expect_bare(500);
  server.wait_for_log("Failed to end session: ");

  // The rows in pin refer to the sessions, so these can be read but not deleted; the token must go
  // on working.
  db.exec("ALTER TABLE hidden RENAME TO session; CREATE TABLE pin AS SELECT id FROM session");
  db.exec("ALTER TABLE pin ADD FOREIGN KEY (id) REFERENCES session");
  log_out().expect_bare(500);
  keeper.get("/api/tags").expect(200);
}

TEST_F(Logout, IsNotUndoneByALookUpThatOverlapsIt) {
  // The first look-up stops with the row in its hands until the lock is given up.
  db.exec(R"(CREATE SEQUENCE look_ups;
             CREATE FUNCTION held(id uuid) RETURNS uuid STABLE LANGUAGE sql AS
               'SELECT pg_advisory_xact_lock(7) WHERE nextval(''look_ups'') = 1; SELECT id';
             ALTER TABLE session RENAME TO stored;
             CREATE VIEW session AS SELECT session_token, held(account_id) AS account_id, accessible_workspaces,
                                           logged_in_workspaces, expires_at FROM stored;
             SELECT pg_advisory_lock(7))");
  // nextval gives 1 once, so later look-ups pass without the lock, which db holds until it
  // unlocks.
  server.start();
  auto overlapping = std::async(std::launch::async, [&] { return keeper.get("/api/tags"); });
  eventually([&] { return db.blocked() == 1; });

  // Deletes the row while the first look-up still holds what it read. That request may end with
  // 200, but must not bring the session back for the next.
  log_out().expect(200);
  db.exec("SELECT pg_advisory_unlock(7)");
  overlapping.get().expect(200);
  keeper.get("/api/tags").expect_bare(401);
}

}  // namespace
}  // namespace velunda::test
