/*
 * Follows the event stream of a fill at /api/fills/fill/events, over HTTP/1.1 and HTTP/2. The
 * fixture stores one fill, watch opens a stream on it with a client's session, and a save by admin
 * then has to reach each open stream. A stream starts with a keep-alive, which the test of saves
 * waits for, so that a save cannot precede the subscription.
 */
#include "support/api.hpp"
#include "support/event_stream_client.hpp"
#include "support/strips.hpp"

namespace velunda::test {
namespace {

constexpr auto keep_alive = ": keepalive\n\n";

class FillEvents : public ApiTest {
 protected:
  FillEvents() {
    put_plan(server, admin, "plan");
    put_fill(server, admin, "fill", "plan");
  }

  static EventStreamClient watch(const Client& client, http::Version version = http::Version::Http11) {
    return {client.port(), "/api/fills/fill/events", {{"cookie", client.cookie_header()}}, version};
  }
};

TEST_F(FillEvents, BeginWithAKeepAliveAndHoldNoConnectionOrTimeOut) {
  // Zero seconds would end a stream that counted as an ordinary request, and a single connection
  // would starve the second stream if the first kept it.
  env["REQUEST_TIMEOUT_SECS"] = "0";
  env["DB_MAX_CONNECTIONS"] = "1";
  db.exec("UPDATE strips SET deleted_at = NOW() WHERE id = 'fill'");
  auto first = watch(admin);
  auto second = watch(member, http::Version::Http2);
  for (auto* stream : {&first, &second}) {
    EXPECT_EQ(stream->response().headers.get("content-type"), "text/event-stream");
    EXPECT_EQ(stream->response().headers.get("cache-control"), "no-cache");
    EXPECT_EQ(stream->next(), keep_alive);
  }
  server.wait_for_log("[FillSync] SSE client " + member.account_id + " connected for fill fill");
}

TEST_F(FillEvents, CarryEachSaveToEveryWatcherThatIsStillThere) {
  const auto save = [&](const std::string& value) {
    const Facts datoms{{"answer", "FillValue", value}};
    return admin.post("/api/fills/save", {{"planId", "plan"}, {"fillId", "fill"}, {"datoms", datoms}}).expect(200);
  };
  save("s:before anybody watched");
  auto own = watch(admin);
  auto other = watch(member, http::Version::Http2);
  // A temporary, gone at the end of this statement, so the saves below meet a watcher that has
  // already left.
  EXPECT_EQ(watch(member).next(), keep_alive);  // and vanishes
  for (auto* stream : {&own, &other}) EXPECT_EQ(stream->next(), keep_alive);

  for (const auto* value : {"s:two\nlines", "s:next"}) {
    const auto saved = save(value).body;
    // The event ends like the reply to the save, from datoms to the closing brace. The line break
    // in the first value stays escaped in the JSON, so it does not split the data line.
    const auto event = R"(data: {"fillId":"fill","senderId":")" + admin.account_id + "\"," +
                       saved.substr(saved.find(R"("datoms":)")) + "\n\n";
    for (auto* stream : {&own, &other}) EXPECT_EQ(stream->next(), event);
  }
}

TEST_F(FillEvents, NeedTheRightToReadInTheFillsOwnWorkspace) {
  const auto visitor = [&](const std::string& role_elsewhere, const std::string& role_here) {
    const auto account = add_account();
    add_membership(account, outsider.workspace_id, role_elsewhere);
    add_membership(account, workspace, role_here);
    return add_session(account, {{outsider.workspace_id, role_elsewhere}, {workspace, role_here}});
  };
  const auto admin_here = visitor("operator", "admin");
  const auto admin_elsewhere = visitor("admin", "operator");
  const auto without_access = add_session(admin.account_id, {{outsider.workspace_id, "admin"}});
  // With this policy the role operator no longer opens the fill, so admin_elsewhere shows that an
  // admin role in another workspace does not help here.
  db.exec("INSERT INTO workspace_policies (workspace_id, operator_can_read_all_fills) VALUES ($1, false)", workspace);

  EXPECT_EQ(watch(admin_here).next(), keep_alive);
  for (const auto& refused : {admin_elsewhere, without_access, member, outsider})
    refused.get("/api/fills/fill/events").expect_bare(404);
  admin.get("/api/fills/plan/events").expect_bare(404);
  admin.get("/api/fills/none/events").expect_bare(404);
}

TEST_F(FillEvents, NeedASession) {
  anonymous.get("/api/fills/fill/events").expect_bare(401);
  // A session that cannot be looked up counts as none.
  db.go_down();
  admin.get("/api/fills/fill/events").expect_bare(401);
}

}  // namespace
}  // namespace velunda::test
