/*
 * Drives the fixture's server over HTTP/2, with many streams on one connection. Paths under /gated
 * keep handlers waiting until the test resets gate, which lets it look at flow control, resets and
 * draining while requests are open. The checks separate what ends a stream, such as a reset code
 * or an error status, from what ends the connection, which await_close() reports as a code.
 */
#include <nghttp2/nghttp2.h>

#include "support/http2_connection.hpp"
#include "unit/platform/http_server_fixture.hpp"

namespace velunda::http {
namespace {

using test::Http2Connection;

class Http2 : public ServerTest {};

TEST_F(Http2, PresentsARequestAsHttp1Would) {
  start();
  Http2Connection client(port);
  const auto id = client.start("GET", "/a?b", {{"cookie", "a=1"}, {"accept", "*/*"}, {"cookie", "b=2"}});
  // HTTP/2 allows cookies in several fields; the handler sees them joined with "; " at the place
  // of the first, and the authority as host.
  EXPECT_EQ(client.await_response(id).body, "GET /a?b|host=localhost|accept=*/*|cookie=a=1; b=2");

  const auto& head = client.await_response(client.start("HEAD", "/large"));
  EXPECT_EQ(head.headers.get("content-length"), std::to_string(large_size));
  EXPECT_EQ(head.body, "");
}

TEST_F(Http2, AFailureCostsOnlyItsStream) {
  start({.max_head_bytes = 4096});
  Http2Connection client(port);
  // Stays open during all the failures below and is answered at the end, which shows that none of
  // them took the connection down.
  const auto waiting = client.start("GET", "/gated");
  const std::string largest(body_limit, 'x');
  // The initialisers run in order, so these streams are all opened before the first answer is
  // awaited. The body of largest + "x" is one byte over the limit, while the announced 1000001 is
  // refused without any data.
  const std::pair<std::int32_t, int> cases[] = {
      {client.start("GET", "/throw"), 500},
      {client.start("GET", "/split"), 500},
      {client.start("GET", "/empty"), 204},
      {client.start("GET", "/", {{"long", std::string(5000, 'x')}}), 431},
      {client.start("POST", "/echo", {}, largest + "x"), 413},
      {client.start("POST", "/echo", {{"content-length", "1000001"}}, "", true), 413},
      {client.start("POST", "/hurried", {}, "half", true), 408},
  };
  for (const auto& [id, status] : cases) EXPECT_EQ(client.await_response(id).status, status) << id;
  // Five bytes arrive where nine were announced, so the stream is reset instead of answered.
  EXPECT_EQ(client.await_response(client.start("POST", "/echo", {{"content-length", "9"}}, "short")).reset_code,
            NGHTTP2_PROTOCOL_ERROR);

  EXPECT_TRUE(client.await_response(client.start("POST", "/echo", {}, largest)).body == largest);
  gate.reset();
  EXPECT_EQ(client.await_response(waiting).status, 200);
}

TEST_F(Http2, TakesNoMoreThanAWindowOfABodyThatNobodyAskedFor) {
  start();
  Http2Connection client(port);
  const std::string body(body_limit, 'x');
  const auto read_later = client.start("POST", "/gated/echo", {}, body);
  const auto never_read = client.start("POST", "/gated", {}, body);
  // Round trips give the server time to grant more window, which it must not do while both
  // handlers wait at the gate.
  for (int i = 0; i < 3; ++i) client.ping();
  // The initial window is 65,535 bytes, so 934,465 of the 1,000,000 stay with the client.
  for (const auto id : {read_later, never_read})
    EXPECT_EQ(body.size() - client.stream(id).unsent.size(), NGHTTP2_INITIAL_WINDOW_SIZE);

  gate.reset();
  EXPECT_TRUE(client.await_response(read_later).body == body);
  // This handler ends without reading, yet the rest of its body is still taken in, so the client
  // is not left stuck halfway.
  client.await([&] { return client.stream(never_read).unsent.empty(); });
  EXPECT_EQ(client.await_response(never_read).status, 200);
}

TEST_F(Http2, AFloodOfResetsCostsTheConnection) {
  start({.max_streams = 10});
  Http2Connection bystander(port);
  Http2Connection flooder(port);
  // A reset does not stop a handler that waits at the gate; it still counts in running. Without a
  // limit on these, up to 500 would pile up while hardly any stream is open.
  for (int i = 0; i < 500; ++i) flooder.reset(flooder.start("GET", "/gated"));
  EXPECT_EQ(flooder.await_close(), NGHTTP2_ENHANCE_YOUR_CALM);
  EXPECT_LE(running, 20);
  EXPECT_EQ(bystander.await_response(bystander.start("GET", "/")).status, 200);
}

TEST_F(Http2, AnswersBetweenResetsDoNotLetHandlersPileUp) {
  start({.max_streams = 10});
  Http2Connection client(port);
  const auto abandon_slowly = [&] {
    for (int i = 0; i < 100; ++i) {
      const auto abandoned = client.start("GET", "/gated");
      // A completed request between the resets must not make up for the abandoned handler. The
      // loop is expected to fail partway, once the connection is gone.
      client.await_response(client.start("GET", "/"));
      client.reset(abandoned);
    }
  };
  EXPECT_THROW(abandon_slowly(), std::runtime_error);
  EXPECT_EQ(client.await_close(), NGHTTP2_ENHANCE_YOUR_CALM);
  // The lower bound shows that the server puts up with some resets; the upper one is twice
  // max_streams.
  EXPECT_GE(running, 15);
  EXPECT_LE(running, 20);
}

TEST_F(Http2, EndsAConnectionThatBreaksTheProtocol) {
  start();
  test::RawConnection client(port);
  // After a valid preface the x bytes read as a frame header with a length of 0x787878, far above
  // the default maximum of 16,384.
  client.send(NGHTTP2_CLIENT_MAGIC + std::string(100, 'x'));
  EXPECT_NO_THROW(client.read_to_end());
}

TEST_F(Http2, LetsGoOfClientsThatStall) {
  start({.idle_timeout = 300ms, .write_timeout = 300ms});
  Http2Connection client(port);
  const auto waiting = client.start("GET", "/gated");
  const auto unread = client.start("GET", "/large");
  // Without new window the 16 MB answer stalls, and the write timeout cancels this stream alone.
  client.stream(unread).grants_window = false;
  EXPECT_EQ(client.await_response(unread).reset_code, NGHTTP2_CANCEL);
  EXPECT_FALSE(client.told_to_go_away());

  gate.reset();
  EXPECT_EQ(client.await_response(waiting).status, 200);
  // With its last stream answered the connection is idle, and the idle timeout closes it without
  // an error.
  EXPECT_EQ(client.await_close(), NGHTTP2_NO_ERROR);
}

TEST_F(Http2, DrainFinishesOpenStreamsAndWaitsForHandlersOfVanishedClients) {
  start();
  Http2Connection idle(port);
  idle.ping();
  // The temporary connection is gone after this statement, but its handler stays at the gate and
  // is one of the two awaited below.
  Http2Connection(port).start("POST", "/gated/echo", {}, "half", true);
  Http2Connection busy(port);
  const auto id = busy.start("POST", "/gated/echo", {}, std::string(body_limit, 'x'));
  wait_until([&] { return running == 2; });

  begin_drain();
  EXPECT_EQ(idle.await_close(), NGHTTP2_NO_ERROR);
  // Most of the body is still unsent at this point, since it exceeds the initial window. The
  // server has to keep taking it after announcing the end.
  busy.await([&] { return busy.told_to_go_away(); });
  EXPECT_FALSE(drained);
  gate.reset();
  EXPECT_EQ(busy.await_response(id).body.size(), body_limit);
  EXPECT_EQ(busy.await_close(), NGHTTP2_NO_ERROR);
}

}  // namespace
}  // namespace velunda::http
