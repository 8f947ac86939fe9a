/*
 * Exercises /api/flags through the API: PUT stores a flag and answers with the workspace's whole
 * list, DELETE removes one by key. The tests then check the list, the bounds between workspaces
 * and the failure reports.
 */
#include "support/api.hpp"

namespace velunda::test {
namespace {

using Flags = ApiTest;

// The description is the text twice, so x gives x and xx, and a mix-up with the name would show.
Json flag(const std::string& key, bool enabled = true, const std::string& text = "") {
  return {{"key", key}, {"enabled", enabled}, {"name", text}, {"description", text + text}};
}

TEST_F(Flags, AreSetReplacedAndDeletedByAnyMember) {
  member.get("/api/flags").expect_body("[]");
  member.put("/api/flags", flag("b/c")).expect_body(R"([{"key":"b/c","enabled":true,"name":"","description":""}])");
  member.put("/api/flags", flag("a")).expect(200);
  // A second PUT with the same key replaces the flag. In the list a comes before b/c, though it
  // was added later.
  member.put("/api/flags", flag("a", false, "x")).expect_json({flag("a", false, "x"), flag("b/c")});

  member.del("/api/flags/b%2Fc").expect_json(Json::array({flag("a", false, "x")}));
  member.del("/api/flags/b%2Fc").expect_bare(404);
  member.del("/api/flags/A").expect_bare(404);
}

TEST_F(Flags, StayInTheirWorkspace) {
  server.use_owner_pool();
  const auto ours = admin.put("/api/flags", flag("a")).expect(200);
  outsider.get("/api/flags").expect_body("[]");
  outsider.del("/api/flags/a").expect_bare(404);
  outsider.put("/api/flags", flag("a", false)).expect(200);
  admin.get("/api/flags").expect_body(ours.body);
}

TEST_F(Flags, ReportAFailureOfTheDatabase) {
  server.start();
  db.exec("ALTER TABLE feature_flags RENAME TO gone");
  admin.get("/api/flags").expect_bare(500);
  admin.put("/api/flags", flag("a")).expect_bare(500);
  admin.del("/api/flags/a").expect_bare(500);
  for (const auto* line : {"Failed to list flags: ", "Failed to set flag: ", "Failed to delete flag: "})
    server.wait_for_log(line);
}

}  // namespace
}  // namespace velunda::test
