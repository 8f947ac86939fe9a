#pragma once

#include <string>
#include <vector>

#include <gmock/gmock.h>

#include "support/client.hpp"
#include "support/server.hpp"

namespace velunda::test {

// A client that is logged in.
struct Member : Client {
  std::string account_id;
  std::string workspace_id;
  std::string name;
  std::string email;
};

// A server and a database for one test. The server starts at the first request, so a test first sets `env` and adds
// the members it needs: roles are read at the start only.
//
//   using Tags = ApiTest;
//   TEST_F(Tags, StayInTheirWorkspace) {
//     const auto tag = admin.post("/api/tags", {{"name", "Urgent"}}).expect(200).json();
//     outsider.get("/api/tags").expect(200).expect_body("[]");
//   }
class ApiTest : public testing::Test {
 protected:
  struct Access {
    std::string workspace_id;
    std::string role;
  };

  // Gives the id.
  std::string add_workspace(const std::string& name = "Workspace");
  // A new account with its membership, role and session.
  Member add_member(const std::string& workspace_id, const std::string& role);

  // The steps of add_member, for an account in several workspaces or in none. `role` is "admin", "operator", or
  // empty for a member without a role. A session's first workspace is its current one.
  std::string add_account();
  void add_membership(const std::string& account_id, const std::string& workspace_id, const std::string& role);
  Member add_session(const std::string& account_id, const std::vector<Access>& workspaces);

  Server server;
  Database& db = server.db;
  Env& env = server.env;

  const std::string workspace = add_workspace("Home");
  const Member admin = add_member(workspace, "admin");
  const Member member = add_member(workspace, "operator");
  const Member outsider = add_member(add_workspace("Elsewhere"), "admin");
  const Client anonymous{server};
};

}  // namespace velunda::test
