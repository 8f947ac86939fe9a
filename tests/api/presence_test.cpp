/*
 * Drives the presence WebSocket with real connections and checks the lists that a room sends as
 * visitors come, switch and go. Frames are read strictly in order, so an unread list would be
 * taken for the answer to a later step; that is why tests consume what they cause on a connection
 * before using it again. Leaving is caused by a switch, by a close frame or by the end of a
 * Visitor's scope. The last test covers requests that never become a connection.
 */
#include <list>

#include <fmt/format.h>

#include "support/api.hpp"
#include "support/websocket_client.hpp"

namespace velunda::test {
namespace {

using testing::HasSubstr;
using testing::MatchesRegex;
using testing::StartsWith;
using testing::UnorderedElementsAre;

// A client in a room.
class Visitor : public WebSocketClient {
 public:
  // The session travels in the cookie header and the room in the query. Encoding the room allows
  // names that are empty or contain a line break.
  Visitor(const Client& client, const std::string& room)
      : WebSocketClient(client.port(), "/ws/presence?room_id=" + url_encode(room),
                        {{"cookie", client.cookie_header()}}) {}

  // The names in the next list, which must be that of `room`.
  std::vector<std::string> next_list(const std::string& room) {
    const auto message = Json::parse(receive_text());
    EXPECT_EQ(message.at("room_id"), room);
    std::vector<std::string> names;
    for (const auto& user : message.at("users")) names.push_back(user["user_name"]);
    return names;
  }

  // A join is answered directly, and once more by the room.
  std::vector<std::string> joined(const std::string& room) {
    // Both frames must be read here, or the second would be mistaken for the next change in the
    // room.
    const auto names = next_list(room);
    EXPECT_EQ(next_list(room), names);
    return names;
  }

  // The pong has to be the very next frame, so this also shows that nothing unexpected was sent
  // before it.
  void expect_pong(std::string_view ping = R"({"type":"ping"})") {
    send_text(ping);
    EXPECT_EQ(receive_text(), R"({"type":"pong"})");
  }
};

using Presence = ApiTest;

TEST_F(Presence, TellsARoomWhoComesAndGoes) {
  // Set before the first connection so that the server starts with it. A request timeout of zero
  // must not cut off an open socket.
  env["REQUEST_TIMEOUT_SECS"] = "0";
  Visitor first(admin, "");
  const auto answer = first.receive_text();
  // Doubled braces are fmt's escape, so {{36}} reaches the regex as {36}.
  EXPECT_THAT(answer, MatchesRegex(fmt::format(
                          R"(\{{"type":"presence","room_id":"","users":\[\{{"connection_id":"[-0-9a-f]{{36}}",)"
                          R"("user_id":"{}","user_name":"{}","room_id":"","connected_at":"[-0-9T:.]+Z"\}}\]\}})",
                          admin.account_id, admin.name)));
  EXPECT_EQ(first.receive_text(), answer);
  {
    Visitor second(member, "");
    EXPECT_THAT(second.joined(""), UnorderedElementsAre(admin.name, member.name));
    // The visitor already present gets one list per change, not the two that a joining visitor
    // gets.
    EXPECT_EQ(first.next_list("").size(), 2U);

    // The array form of a message works like the object form below. In the raw string \n is a JSON
    // escape, so the server sees a real line break. Joining another room also leaves the old one,
    // as the first visitor learns next.
    second.send_text(R"(["join","a\nb"])");
    EXPECT_THAT(second.joined("a\nb"), UnorderedElementsAre(member.name));
    EXPECT_THAT(first.next_list(""), UnorderedElementsAre(admin.name));

    second.send_text(R"({"room_id":"a\nb","type":"join"})");  // alone, so the room ends and begins again
    EXPECT_EQ(second.joined("a\nb").size(), 1U);
    first.send_text(R"({"type":"join","room_id":"a\nb"})");
    EXPECT_EQ(first.joined("a\nb").size(), 2U);
  }
  // The second visitor went out of scope, and losing the connection counts as leaving.
  EXPECT_THAT(first.next_list("a\nb"), UnorderedElementsAre(admin.name));
  // The line break in the room's name is logged as a backslash and an n, so the entry stays on one
  // line.
  EXPECT_THAT(server.wait_for_log(fmt::format("(user {} / {}) left room", member.name, member.account_id)),
              HasSubstr(R"(a\nb)"));
}

TEST_F(Presence, SurvivesWhatItCannotRead) {
  Visitor visitor(admin, "room");
  visitor.joined("room");
  // Covers text that is not JSON, a wrong case, a missing room and a room of the wrong type. Each
  // gets an error and leaves the connection usable for the next.
  for (const auto* text : {"", "ping", "{}", R"({"type":"PING"})", R"({"type":"join"})", R"(["join",5])"}) {
    visitor.send_text(text);
    EXPECT_THAT(visitor.receive_text(), StartsWith(R"({"type":"error","message":"Invalid message: )")) << text;
  }
  // A binary frame gets no answer at all: the next frame received is already the pong.
  visitor.send(Visitor::Opcode::Binary, "{}");
  visitor.expect_pong(R"(["ping"])");
  visitor.expect_pong(R"({"type":"ping","room_id":5})");

  // The visitor is still in scope, so it is the close frame that makes it leave.
  visitor.send(Visitor::Opcode::Close);
  server.wait_for_log("left room room");
}

TEST_F(Presence, RefusesThe101st) {
  constexpr auto full = R"({"type":"error","message":"Room is full"})";
  // Reading one frame from each visitor makes sure it has joined before the next connects. All
  // hundred share one account, so the limit counts connections and not people.
  std::list<Visitor> crowd;
  while (crowd.size() < 100) crowd.emplace_back(admin, "full").receive_text();

  Visitor late(member, "full");
  EXPECT_EQ(late.receive_text(), full);
  // A newcomer who is refused is told why and then disconnected, unlike the one who switches
  // below.
  EXPECT_EQ(late.receive(), std::nullopt);
  server.wait_for_log("Room full at connection limit (100)");

  // One who switches stays connected and watches the room, until it is no more.
  Visitor switching(member, "side");
  switching.joined("side");
  switching.send_text(R"(["join","full"])");
  EXPECT_EQ(switching.receive_text(), full);
  switching.expect_pong();
  crowd.pop_front();
  // The switching visitor was refused, yet it gets the room's next list: 99 after one of the
  // hundred has left.
  EXPECT_EQ(switching.next_list("full").size(), 99U);
  // Emptying the room ends the watcher's connection too. The loop drains the remaining lists until
  // receive yields nothing.
  crowd.clear();
  while (const auto frame = switching.receive()) EXPECT_EQ(frame->opcode, Visitor::Opcode::Text);
}

TEST_F(Presence, ChecksTheUpgradeThenTheQueryThenTheSession) {
  anonymous.get("/ws/presence").expect_text(400, "The Connection header");
  admin.post("/ws/presence?room_id=a").expect(405);
  // The plain client sends no cookie. Without a room the answer is 400 and with one it is 401, so
  // the query is judged before the session.
  EXPECT_EQ(WebSocketClient(admin.port(), "/ws/presence").response().status, 400);
  EXPECT_EQ(WebSocketClient(admin.port(), "/ws/presence?room_id=a").response().status, 401);
  // This session is valid but can no longer be looked up, which is answered like a missing one.
  db.go_down();
  EXPECT_EQ(Visitor(admin, "a").response().status, 401);
}

}  // namespace
}  // namespace velunda::test
