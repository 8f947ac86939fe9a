/*
 * Fills a test's database with workspaces, accounts, memberships and sessions by direct SQL,
 * without a request to the server. add_member chains the steps: the new account's id goes into the
 * membership and then into the session. The session's token ends up in the cookie jar of the
 * client that is returned, so its requests are logged in.
 */
#include "support/api.hpp"

#include <stdexcept>

namespace velunda::test {

std::string ApiTest::add_workspace(const std::string& name) {
  return db.value("INSERT INTO workspace (name) VALUES ($1) RETURNING id", name);
}

Member ApiTest::add_member(const std::string& workspace_id, const std::string& role) {
  const auto account_id = add_account();
  add_membership(account_id, workspace_id, role);
  return add_session(account_id, {{workspace_id, role}});
}

// Numbers accounts by counting the rows, so the third account is "Person 3". The names stay
// distinct as long as no account is deleted.
std::string ApiTest::add_account() {
  return db.value(
      "INSERT INTO account (name, email) SELECT 'Person ' || n, 'person-' || n || '@example.com' "
      "FROM (SELECT count(*) + 1 AS n FROM account) next RETURNING id");
}

void ApiTest::add_membership(const std::string& account_id, const std::string& workspace_id, const std::string& role) {
  if (!role.empty() && server.running())
    throw std::logic_error("The server reads roles when it starts: add members before the first request");
  db.exec("INSERT INTO membership (account_id, workspace_id, role, joined_at) VALUES ($1, $2, NULLIF($3, ''), NOW())",
          account_id, workspace_id, role);
  // A role is stored twice, in the membership and as a rule for the pair "account:workspace".
  // Without a role the membership holds NULL and no rule is added, which is why that case is
  // allowed while the server runs.
  if (!role.empty())
    db.exec("INSERT INTO policy_rule (ptype, v0, v1) VALUES ('g', $1, $2)", account_id + ":" + workspace_id, role);
}

Member ApiTest::add_session(const std::string& account_id, const std::vector<Access>& workspaces) {
  auto accessible = Json::array();
  auto logged_in = Json::array();
  for (const auto& [workspace_id, role] : workspaces) {
    accessible.push_back({{"ws_id", workspace_id}, {"role", role}});
    logged_in.push_back(workspace_id);
  }
  const auto token = db.value(
      "INSERT INTO session (session_token, account_id, accessible_workspaces, logged_in_workspaces, expires_at) "
      "VALUES (md5(gen_random_uuid()::text), $1, $2, $3, NOW() + INTERVAL '30 days') RETURNING session_token",
      account_id, accessible, logged_in);

  // Creating the client does not start the server, so more members with roles can still be added
  // afterwards.
  const Client client(server);
  client.set_cookie("session_token", token);
  const auto account = db.rows("SELECT name, email FROM account WHERE id = $1", account_id).at(0);
  return {client, account_id, workspaces.empty() ? "" : workspaces.front().workspace_id, account[0], account[1]};
}

}  // namespace velunda::test
