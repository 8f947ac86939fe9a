/*
 * Tests the WebSocket upgrade and the life of an upgraded connection. One test passes hand-built
 * requests straight to `upgrade_to_websocket` and reads the status; the others start a server
 * whose handler echoes text, and drive it frame by frame through a client. `start` has to come
 * before a client connects to `port`. That a conversation has ended shows in `running` falling
 * back to 0.
 */
#include "platform/http/websocket.hpp"
#include "support/websocket_client.hpp"
#include "unit/platform/http_server_fixture.hpp"

namespace velunda::http {
namespace {

using test::WebSocketClient;
using Frame = WebSocketClient::Frame;
using Opcode = WebSocketClient::Opcode;
using Kind = WebSocket::Message::Kind;

class WebSockets : public ServerTest {
 protected:
  Task<Response> serve(Request& request) override {
    auto response = upgrade_to_websocket(request, [this](WebSocket& socket) { return converse(socket); });
    response.headers.add("vary", "origin");
    co_return response;
  }

  // Keeps abandoning its wait, as a handler does that waits for other things too.
  Task<> converse(WebSocket& socket) {
    const Running counted(*this);
    while (true) {
      // A timeout gives an empty optional and the loop asks again. A message must therefore
      // survive an abandoned `receive`, even while only its first fragment has arrived, or echoes
      // would go missing.
      const auto message = co_await async::with_timeout(1ms, socket.receive());
      if (!message) continue;
      if (message->kind == Kind::Closed) co_return;
      if (message->data == "close") co_return co_await socket.close();
      co_await socket.send(message->kind == Kind::Text ? message->data
                                                       : (message->kind == Kind::Binary ? "binary" : "heartbeat"));
      // Returns without `close()`, so the echo has to be the last frame the client sees.
      if (message->data == "leave") co_return;
    }
  }
};

TEST(WebSocketUpgrade, IsRefusedUnlessComplete) {
  const auto status_with = [](auto change) {
    // Complete as it stands, with a list in `connection` and mixed case in `upgrade`; each call
    // then changes one thing at most.
    Request request{.method = "GET",
                    .headers = {{"connection", "keep-alive, Upgrade"},
                                {"upgrade", "WebSocket"},
                                {"sec-websocket-version", "13"},
                                {"sec-websocket-key", "dGhlIHNhbXBsZSBub25jZQ=="}}};
    change(request);
    return upgrade_to_websocket(request, nullptr).status;
  };
  EXPECT_EQ(status_with([](Request&) {}), 101);
  EXPECT_EQ(status_with([](Request& request) { request.method = "HEAD"; }), 405);
  EXPECT_EQ(status_with([](Request& request) { request.version = Version::Http10; }), 426);
  for (const auto* name : {"connection", "upgrade", "sec-websocket-version", "sec-websocket-key"})
    EXPECT_EQ(status_with([&](Request& request) { request.headers.set(name, ""); }), 400) << name;
}

TEST_F(WebSockets, CarryMessagesAndAnswerPings) {
  start();
  WebSocketClient client(port, "/");
  EXPECT_EQ(client.response().status, 101);
  EXPECT_EQ(client.response().headers.get("vary"), "origin");

  for (int i = 0; i < 200; ++i) client.send_text(std::to_string(i));
  for (int i = 0; i < 200; ++i) ASSERT_EQ(client.receive_text(), std::to_string(i));
  const std::string longest(WebSocket::max_message_bytes, 'x');
  client.send_text(longest);
  EXPECT_TRUE(client.receive_text() == longest);
  client.send(Opcode::Binary, "\xff");
  EXPECT_EQ(client.receive_text(), "binary");

  // The ping falls between two fragments. Its pong and the handler's "heartbeat" come at once,
  // while "first " is kept until the continuation completes it.
  client.send(Opcode::Text, "first ", false);
  client.send(Opcode::Ping, "p");
  EXPECT_EQ(client.receive(), (Frame{Opcode::Pong, "p"}));
  EXPECT_EQ(client.receive_text(), "heartbeat");
  client.send(Opcode::Continuation, "second");
  EXPECT_EQ(client.receive_text(), "first second");
}

TEST_F(WebSockets, EndWithTheRightLastFrame) {
  start();
  // A close payload begins with a big-endian status: 03 e8 is 0x03e8 = 1000, a normal end. Text
  // that is not UTF-8 gets 1007, a message one byte too long 1009, and a continuation with nothing
  // to continue 1002.
  const std::pair<Frame, Frame> cases[] = {
      {{Opcode::Close, "\x03\xe8"}, {Opcode::Close, "\x03\xe8"}},
      {{Opcode::Text, "close"}, {Opcode::Close, ""}},
      {{Opcode::Text, "leave"}, {Opcode::Text, "leave"}},
      {{Opcode::Text, "\xff"}, {Opcode::Close, "\x03\xef"}},
      {{Opcode::Text, std::string(WebSocket::max_message_bytes + 1, 'x')}, {Opcode::Close, "\x03\xf1"}},
      {{Opcode::Continuation, "x"}, {Opcode::Close, "\x03\xea"}},
  };
  for (const auto& [sent, last] : cases) {
    SCOPED_TRACE(sent.payload.substr(0, 10));
    WebSocketClient client(port, "/");
    client.send(sent.opcode, sent.payload);
    EXPECT_EQ(client.receive(), last);
    // Here the server sent its close frame first, so the client still owes the answer.
    if (sent.payload == "close") client.send(Opcode::Close);
    EXPECT_EQ(client.receive(), std::nullopt);
    wait_until([&] { return running == 0; });
  }
}

TEST_F(WebSockets, DoNotWaitForAClientThatIgnoresTheCloseFrame) {
  start({.linger_timeout = 50ms});
  WebSocketClient client(port, "/");
  client.send_text("close");
  EXPECT_EQ(client.receive(), (Frame{Opcode::Close, ""}));
  wait_until([&] { return running == 0; });
}

TEST_F(WebSockets, OutliveDeadlinesAndDrainButNotTheirClient) {
  start({.head_timeout = 200ms, .idle_timeout = 200ms, .write_timeout = 200ms});
  WebSocketClient client(port, "/");
  // This silent connection was opened after the WebSocket, so once the server has closed it, the
  // socket has been quiet for at least as long.
  EXPECT_TRUE(test::RawConnection(port).closed_by_server());
  begin_drain();
  wait_until([&] { return drained.load(); });
  client.send_text("still here");
  EXPECT_EQ(client.receive_text(), "still here");
}

}  // namespace
}  // namespace velunda::http
