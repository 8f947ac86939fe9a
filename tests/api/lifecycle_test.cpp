/*
 * Checks how the server shuts down and how it outlasts a database outage while requests are in
 * progress. hold() locks the tags table and sends requests that wait on it, the test then signals
 * the server or stops the database, and release() lets waiting requests finish.
 */
#include <future>

#include "support/api.hpp"
#include "support/raw_connection.hpp"

namespace velunda::test {
namespace {

using testing::AllOf;
using testing::HasSubstr;
using testing::Not;

class Lifecycle : public ApiTest {
 protected:
  // Requests that stay in progress until release().
  std::vector<std::future<Reply>> hold(const std::vector<Client>& clients) {
    server.ensure_started();
    blocker.exec("BEGIN; LOCK tags");
    std::vector<std::future<Reply>> replies;
    // Each task runs on its own thread at once and keeps its own copy of the client.
    for (const auto& client : clients)
      replies.push_back(std::async(std::launch::async, [client] { return client.get("/api/tags"); }));
    // Returning earlier could let a test act before its requests have reached the database.
    eventually([&] { return db.blocked() == std::ssize(clients); });
    return replies;
  }

  void release() { blocker.exec("ROLLBACK"); }

  Connection blocker = db.connect();
};

TEST_F(Lifecycle, EitherSignalEndsAnIdleServerAtOnce) {
  for (const int signal : {SIGINT, SIGTERM}) {
    server.start();
    // A connection that never sends a request must not hold up the shutdown.
    const RawConnection silent(server.port.number());
    anonymous.get("/api/health/live").expect(200);
    EXPECT_THAT(server.stop(signal).out, AllOf(HasSubstr("Graceful shutdown initiated, draining for up to 10s"),
                                               HasSubstr("Server shutdown complete")));
  }
}

TEST_F(Lifecycle, ShutdownFinishesRequestsInProgressAndTakesNoMore) {
  // Without the setting the server falls back to 30 seconds.
  env.erase("SHUTDOWN_TIMEOUT_SECS");
  auto replies = hold({admin, admin.with_http2()});

  server.signal(SIGTERM);
  server.wait_for_log("draining for up to 30s");
  eventually([&] { return !server.port.is_open(); });
  // A second signal must not cut the drain short.
  server.signal(SIGINT);

  release();
  for (auto& reply : replies) reply.get().expect(200);
  EXPECT_THAT(server.wait().out, HasSubstr("Server shutdown complete"));
}

TEST_F(Lifecycle, TheWatchdogEndsADrainThatTakesTooLong) {
  env["SHUTDOWN_TIMEOUT_SECS"] = "+1";
  auto replies = hold({admin});
  EXPECT_THAT(server.stop().out, AllOf(HasSubstr("Shutdown drain timeout exceeded, forcing exit"),
                                       Not(HasSubstr("Server shutdown complete"))));
  EXPECT_EQ(replies[0].get().status, 0);
}

TEST_F(Lifecycle, RecoversFromDatabaseOutagesWithItsWholePool) {
  env["DB_MAX_CONNECTIONS"] = "2";
  env["DB_ACQUIRE_TIMEOUT_SECS"] = "2";
  auto replies = hold({admin, admin});

  db.go_down();
  for (auto& reply : replies) reply.get().expect(500);
  anonymous.get("/api/health/ready")
      .expect(503)
      .expect_body(R"({"status":"not_ready","reason":"database unavailable"})");
  // The member's session is not in memory yet, so its lookup fails with 500 instead of 401.
  member.get("/api/tags").expect_bare(500);
  anonymous.get("/api/health/live").expect(200);

  db.come_up();
  eventually([&] { return member.get("/api/tags").status == 200; });
  // The outage ended the old connection and its lock.
  blocker = db.connect();
  // hold() returns once two requests wait at the same time, which a pool of two can reach only if
  // neither connection was lost.
  replies = hold({admin, admin});
  release();
  for (auto& reply : replies) reply.get().expect(200);
}

}  // namespace
}  // namespace velunda::test
