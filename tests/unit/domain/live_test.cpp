/*
 * Checks how live updates reach those who listen. Fill events are read from a broadcaster as JSON,
 * while presence rooms send their user list to a receiver handed out on joining. The Rooms tests
 * call the store directly; IdlePresence reaches one through a running server and a websocket.
 * Updates are read one at a time in the order they were sent, so each expectation depends on the
 * joins and leaves before it.
 */
#include <future>

#include "../platform/http_server_fixture.hpp"
#include "domain/fill_sync.hpp"
#include "domain/presence.hpp"
#include "platform/http/websocket.hpp"
#include "routes/presence/socket.hpp"
#include "support/json.hpp"
#include "support/websocket_client.hpp"

namespace velunda::domain {
namespace {

using namespace std::chrono_literals;
using test::Json;

// Blocks until a message comes, so a test that expects one too many hangs. A null message means
// that the channel has ended.
async::Broadcast::Message next(async::Broadcast::Receiver& receiver) {
  return async::block_on(receiver.receive()).message;
}

TEST(FillSync, AWatcherGetsTheLast64EventsOfItsFillAsJson) {
  FillSyncBroadcaster broadcaster;
  const auto watcher = broadcaster.subscribe("fill");
  // These are 65 events, 0 to 64, for a watcher that holds 64. Number 0 is dropped, so the first
  // one read has tx 1.
  for (int number = 0; number <= 64; ++number)
    broadcaster.broadcast({"fill", Uuid{}, {{"e", "a", "s:x", true, std::to_string(number)}}});
  broadcaster.broadcast({"other", Uuid{}, {}});

  EXPECT_EQ(*next(*watcher), R"({"fillId":"fill","senderId":"00000000-0000-0000-0000-000000000000",)"
                             R"("datoms":[{"e":"e","a":"a","v":"s:x","op":true,"tx":"1"}]})");
}

class Rooms : public testing::Test {
 protected:
  PresenceStore::Admission join(const std::string& room, Uuid connection = Uuid::random()) {
    return store.join_room(connection, Uuid{}, "Ada", room);
  }

  PresenceStore store;
};

TEST_F(Rooms, HaveAHundredPlacesAndAreAThousandAtMost) {
  for (int count = 0; count < 100; ++count) ASSERT_TRUE(join("full").presence);
  EXPECT_FALSE(join("full").presence);

  const auto alone = Uuid::random();
  // "full" is the first room and these are 998 more, so "last" is the thousandth and "new" is
  // refused.
  for (int count = 2; count < 1000; ++count) ASSERT_TRUE(join(std::to_string(count)).presence);
  ASSERT_TRUE(join("last", alone).presence);
  const auto refused = join("new");
  EXPECT_FALSE(refused.presence);
  // At the limit only new rooms are refused; an existing one still takes people.
  EXPECT_TRUE(join("2").presence);

  EXPECT_EQ(store.leave_room(alone), "last");
  EXPECT_EQ(store.leave_room(alone), std::nullopt);
  const auto admitted = join("new", alone);
  // The refused caller's receiver stays subscribed, so it hears of the room once somebody else
  // opens it.
  EXPECT_EQ(next(*refused.updates), admitted.presence);
  store.leave_room(alone);
  EXPECT_EQ(next(*refused.updates), nullptr);
}

TEST_F(Rooms, NeverCloseOnOneWhoHasJustJoined) {
  const auto come_and_go = [&] {
    for (int round = 0; round < 500; ++round) {
      const auto id = Uuid::random();
      const auto admission = join("room", id);
      // The other thread may be emptying the room at this moment. A null here would mean that its
      // leaving had closed the channel under the newcomer.
      ASSERT_NE(next(*admission.updates), nullptr);
      store.leave_room(id);
    }
  };
  const auto other = std::async(std::launch::async, come_and_go);
  come_and_go();
  other.wait();
  EXPECT_EQ(Json::parse(*join("room").presence)["users"].size(), 1U);
}

class IdlePresence : public http::ServerTest {
 protected:
  Task<http::Response> serve(http::Request& request) override {
    co_return http::upgrade_to_websocket(request, [this](http::WebSocket& socket) -> Task<> {
      const Running counted(*this);
      co_await routes::presence::handle_socket(socket, store, {.first_room = "room", .idle_limit = 1s});
    });
  }

  PresenceStore store;
};

TEST_F(IdlePresence, IsClosedAndLeavesItsRoom) {
  using Client = test::WebSocketClient;
  start();
  const auto witness = store.join_room(Uuid::random(), Uuid{}, "Ada", "room");
  {
    Client client(port, "/");
    client.receive_text();
    client.receive_text();
    EXPECT_EQ(client.receive(), (Client::Frame{Client::Opcode::Close, ""}));
  }
  // The witness sees its own join, then the client's join, then the client's departure when the
  // socket is closed.
  for (const auto count : {1U, 2U, 1U}) EXPECT_EQ(Json::parse(*next(*witness.updates))["users"].size(), count);
}

}  // namespace
}  // namespace velunda::domain
