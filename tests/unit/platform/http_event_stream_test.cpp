/*
 * Checks server-sent events over HTTP/1.1 and HTTP/2 with the same tests. serve() replaces the
 * fixture's handler and returns an event_stream() whose producer, produce(), acts according to the
 * request's target. The client reads event by event, while running tells whether producers have
 * ended and written how far they got.
 */
#include "platform/http/event_stream.hpp"
#include "support/event_stream_client.hpp"
#include "unit/platform/http_server_fixture.hpp"

namespace velunda::http {
namespace {

using test::EventStreamClient;

const std::string long_text(100'000, 'x');

class EventStreams : public ServerTest, public testing::WithParamInterface<Version> {
 protected:
  Task<Response> serve(Request& request) override {
    // /quiet gets a comment every 20 ms without any event; with an hour the other targets show
    // just what their producer sends.
    const auto interval = request.target == "/quiet" ? 20ms : 1h;
    // bind_front stores a copy of the target, so the producer does not refer back to the request.
    co_return event_stream(std::bind_front(&EventStreams::produce, this, request.target), interval);
  }

  // Starts with a comment, so the client can tell that the producer runs. /short goes straight on
  // to its event; /idle and /quiet sleep so long that they end by being abandoned, and counted is
  // then released with the coroutine.
  Task<> produce(std::string target, EventStream& events) {
    const Running counted(*this);
    co_await events.comment("hello");
    // Two writers on one stream would garble each other's text if events were not written whole.
    if (target == "/flood") co_await async::race(flood(events), flood(events));
    if (target == "/throw") throw std::runtime_error("on purpose");
    if (target != "/short") co_await async::sleep(1h);
    co_await events.data("a\n\nevent: b\r\nc\rd");
  }

  Task<> flood(EventStream& events) {
    // Counts after the await, so written covers events that the stream has accepted.
    for (;; ++written) co_await events.data(long_text);
  }

  std::atomic<int> written = 0;
};

TEST_P(EventStreams, SendEventsThatNoTextBreaksOutOf) {
  start();
  EventStreamClient client(port, "/short", {}, GetParam());
  EXPECT_EQ(client.response().headers.get("content-type"), "text/event-stream");
  EXPECT_EQ(client.response().headers.get("cache-control"), "no-cache");
  EXPECT_EQ(client.next(), ": hello\n\n");
  // All of \n, \r\n and \r end a line. Each line gets its own data prefix, so the text "event: b"
  // stays data and the empty line does not end the event.
  EXPECT_EQ(client.next(), "data: a\ndata:\ndata: event: b\ndata: c\ndata: d\n\n");
  EXPECT_EQ(client.next(), std::nullopt);
}

TEST_P(EventStreams, OutliveEveryDeadlineAndHoldTheDrain) {
  start({.head_timeout = 200ms, .idle_timeout = 200ms, .write_timeout = 200ms});
  EventStreamClient client(port, "/quiet", {}, GetParam());
  client.next();
  // Thirty comments at 20 ms take about 600 ms, three times each limit. The last ten come after
  // the drain has begun.
  for (int i = 0; i < 30; ++i) {
    if (i == 20) begin_drain();
    ASSERT_EQ(client.next(), ":\n\n");
  }
  EXPECT_FALSE(drained);
}

TEST_P(EventStreams, AreAbandonedWhenTheClientGoes) {
  start();
  for (const auto* target : {"/idle", "/flood"}) {
    EXPECT_EQ(EventStreamClient(port, target, {}, GetParam()).next(), ": hello\n\n");
    // One producer is asleep and the other may be blocked in a write; both must notice that the
    // client has gone.
    wait_until([&] { return running == 0; });
  }
}

TEST_P(EventStreams, WaitForASlowClientAndKeepEventsWhole) {
  start();
  EventStreamClient client(port, "/flood", {}, GetParam());
  client.next();
  // 16,000,000 / 100,000 gives 160 events. The loop reads 320, and the producers may never be that
  // many ahead of the client.
  constexpr int buffered = large_size / 100'000;
  for (int read = 0; read < 2 * buffered; ++read) {
    ASSERT_TRUE(client.next() == "data: " + long_text + "\n\n");
    ASSERT_LT(written - read, buffered);
  }
}

TEST_P(EventStreams, DoNotLookCompleteAfterAFailure) {
  start();
  const auto read_all = [&] {
    EventStreamClient client(port, "/throw", {}, GetParam());
    while (client.next()) continue;
  };
  // After the comment the producer throws. The client must see a broken stream, not the proper end
  // that /short gives.
  EXPECT_THROW(read_all(), std::runtime_error);
}

INSTANTIATE_TEST_SUITE_P(, EventStreams, testing::Values(Version::Http11, Version::Http2),
                         [](const auto& run) { return run.param == Version::Http2 ? "Http2" : "Http11"; });

// Its tests use TEST_F and run once, so they must not call GetParam(), which has no value here.
class EventStreamFraming : public EventStreams {};

TEST_F(EventStreamFraming, AResetEndsOnlyItsStream) {
  start();
  test::Http2Connection client(port);
  const auto dropped = client.start("GET", "/flood");
  // With no window granted, the flood is stuck in a write when the reset arrives.
  client.stream(dropped).grants_window = false;
  client.start("GET", "/idle");
  client.ping();
  EXPECT_EQ(running, 2);
  client.reset(dropped);
  EXPECT_TRUE(client.await_response(client.start("GET", "/short")).ended);
  // The one left is /idle, so the reset reached just its own producer.
  wait_until([&] { return running == 1; });
}

TEST_F(EventStreamFraming, Http10GetsNoChunksAndHeadNoEvents) {
  start();
  // HTTP/1.0 has no chunked encoding, so the body must begin with the event text and not with a
  // chunk size. The eight characters compared are the length of ": hello\n".
  for (const auto& [request, opening] : {std::pair{"GET /short HTTP/1.0", ": hello\n"}, {"HEAD /idle HTTP/1.1", ""}}) {
    test::RawConnection client(port);
    client.send(request + std::string("\r\n\r\n"));
    EXPECT_EQ(client.read_head().status, 200);
    EXPECT_EQ(client.read_to_end().substr(0, 8), opening);
  }
}

}  // namespace
}  // namespace velunda::http
