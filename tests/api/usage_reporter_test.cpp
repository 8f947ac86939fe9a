#include "support/api.hpp"
#include "support/peer.hpp"

namespace velunda::test {
namespace {

using namespace std::chrono_literals;
using testing::AllOf;
using testing::HasSubstr;
using testing::Not;

using UsageReporter = ApiTest;

// Must be called before the server starts. The interval of one second keeps the reports after the
// first close together.
void report_to(const Peer& fleet, Env& env) {
  env["BRASK_API_URL"] = fleet.url();
  env["BRASK_VM_ID"] = "vm-7";
  env["BRASK_USAGE_INTERVAL_SECS"] = "1";
}

TEST_F(UsageReporter, IsOffWithoutAMachineId) {
  // An address is given so that the missing machine id is the one reason left for staying off.
  env["BRASK_API_URL"] = "http://127.0.0.1:1";
  server.start();
  server.wait_for_log("BRASK_VM_ID not set, usage reporting disabled");
}

// One test with two servers, since the first report comes half a minute after the start.
TEST_F(UsageReporter, SumsAllWorkspacesAndGoesOnAfterFailures) {
  // Each workspace gets a live fill of 3000000000 bytes and a deleted one of 50, each with an
  // attachment of 7. Two workspaces make 6000000000, more than 32 bits can hold, as deleted fills
  // are left out. Their attachments still count: 4 times 7 is 28.
  db.exec(R"(
      INSERT INTO strip_source (id, workspace_id, name, base_path) SELECT id, id, 'default', '.' FROM workspace;
      INSERT INTO strips (id, kind, workspace_id, strip_source_id, path, created_by, size_bytes, deleted_at)
        SELECT w.name || size, 'fill', w.id, w.id, size, (SELECT id FROM account LIMIT 1), size, deleted_at
        FROM workspace w, (VALUES (3000000000, NULL), (50, NOW())) sizes (size, deleted_at);
      INSERT INTO file_attachment (workspace_id, fill_id, s3_key, filename, content_type, size_bytes, uploaded_by)
        SELECT workspace_id, id, id, 'a.txt', 'text/plain', 7, created_by FROM strips)");
  Peer fleet;
  fleet.on("POST", "/api/fleet/vms/vm-7/usage", {.status = 401, .body = "who are you"});
  report_to(fleet, env);
  env["BRASK_CI_TOKEN"] = "hush";
  server.start();

  const Peer other_fleet;
  Server empty;
  report_to(other_fleet, empty.env);
  empty.start();

  ASSERT_TRUE(eventually([&] { return !fleet.requests().empty(); }, 30s + patience));
  const auto report = fleet.wait_for_request();
  EXPECT_EQ(report.body, R"({"blockStorageBytes":28,"diskStorageBytes":6000000000})");
  EXPECT_EQ(report.header("content-type"), "application/json");
  EXPECT_EQ(report.header("authorization"), "Bearer hush");
  EXPECT_THAT(server.wait_for_log("brask usage report rejected"),
              AllOf(HasSubstr("ERROR"), HasSubstr("401 Unauthorized"), HasSubstr("who are you")));

  // A broken connection is logged as a warning, whereas the refusal above was an error.
  fleet.on("POST", "*", Answer::hang_up());
  EXPECT_THAT(server.wait_for_log("usage report failed"), HasSubstr("WARN"));
  fleet.on("POST", "*", {.status = 202});
  EXPECT_THAT(server.wait_for_log("usage reported to brask"), HasSubstr("6000000000"));
  EXPECT_THAT(server.log(), Not(HasSubstr("hush")));

  EXPECT_EQ(other_fleet.wait_for_request().body, R"({"blockStorageBytes":0,"diskStorageBytes":0})");
  // The second server was given no token, so it sends no authorization header at all.
  EXPECT_FALSE(other_fleet.wait_for_request().has_header("authorization"));
}

}  // namespace
}  // namespace velunda::test
