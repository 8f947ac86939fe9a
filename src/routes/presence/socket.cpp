/*
 * Runs one client's presence connection: it joins a first room, then loops, and each turn waits
 * for either a room update or a client frame and deals with what came. The two waiting tasks leave
 * their results in `update_` and `frame_`, which `serve_next` empties before it acts on them. A
 * later join message goes through the same `join` as the first one, which replaces the receiver
 * that updates come from.
 */
#include "routes/presence/socket.hpp"

#include "platform/json/read.hpp"
#include "platform/json/write.hpp"
#include "platform/log/log.hpp"

namespace velunda::routes::presence {
namespace {

using Frame = http::WebSocket::Message;
using Update = async::Broadcast::Delivery;

enum class MessageType { Join, Ping };
VELUNDA_ENUM(MessageType, {Join, "join"}, {Ping, "ping"});

// Only a join has to name a room, so the type is read first.
struct ClientMessage {
  MessageType type{};
  // Raw and defaulted, so a ping gets through this first read whether or not it carries a room.
  json::Raw room_id;
};
VELUNDA_RECORD(ClientMessage, SnakeCase, type, (room_id, .defaulted = true));

struct JoinMessage {
  MessageType type{};
  std::string room_id;
};
VELUNDA_RECORD(JoinMessage, SnakeCase, type, room_id);

constexpr std::string_view pong = R"({"type":"pong"})";

// The doubled braces print as single ones, and `json::to_string` supplies the quotes and escapes,
// so the placeholder has none: Room is full becomes {"type":"error","message":"Room is full"}.
std::string error_message(std::string_view text) {
  return fmt::format(R"({{"type":"error","message":{}}})", json::to_string(text));
}

// The room to join, or nothing for a ping.
Result<std::optional<std::string>, json::ReadError> read_client_message(std::string_view text) {
  const auto message = TRY_SYNC(json::read<ClientMessage>(text));
  if (message.type == MessageType::Ping) return std::nullopt;
  // Here the room is required and must be a string, so {"type":"join"} passes the first read and
  // fails this one.
  auto join = TRY_SYNC(json::read<JoinMessage>(text));
  return std::move(join.room_id);
}

class Connection {
 public:
  Connection(http::WebSocket& socket, domain::PresenceStore& store, Visit visit)
      : socket_(socket), store_(store), visit_(std::move(visit)) {}
  // A copy would share `id_`, and its destructor would take the original out of its room.
  Connection(const Connection&) = delete;
  Connection& operator=(const Connection&) = delete;
  // Covers the ways out that skip the leave at the end of `run`, such as a refused first join or
  // an exception.
  ~Connection() { store_.leave_room(id_); }

  Task<> run() {
    if (!co_await join(visit_.first_room)) co_return;
    log::info("Connection {} (user {} / {}) joined room {}", id_, visit_.user_name, visit_.user_id, visit_.first_room);

    while (co_await serve_next()) continue;

    if (const auto room_id = store_.leave_room(id_))
      log::info("Connection {} (user {} / {}) left room {}", id_, visit_.user_name, visit_.user_id, *room_id);
  }

 private:
  // Whether the client is now in the room, and has been told so.
  Task<bool> join(const std::string& room_id) {
    // Leaving first keeps the connection in one room at a time. If the new room turns out to be
    // full, the old one is already left.
    store_.leave_room(id_);
    auto admission = store_.join_room(id_, visit_.user_id, visit_.user_name, room_id);
    updates_ = std::move(admission.updates);
    if (admission.presence) co_return co_await socket_.send(*admission.presence);
    co_await socket_.send(error_message("Room is full"));
    co_return false;
  }

  // This and `forward` give whether the connection goes on.
  Task<bool> serve_next() {
    // The limit starts afresh on each call, so an update or a frame of any kind puts off the
    // disconnect.
    co_await async::with_timeout(visit_.idle_limit, async::race(await_update(), await_frame()));
    // Both may have come, and then neither can starve the other.
    const auto update = std::exchange(update_, std::nullopt);
    const auto frame = std::exchange(frame_, std::nullopt);

    // The time-out is recognised by both slots being empty.
    if (!update && !frame) {
      log::info("Connection {} idle for {}s, disconnecting", id_, visit_.idle_limit.count());
      co_await socket_.close();
      co_return false;
    }
    if (update && !co_await forward(*update)) co_return false;
    if (frame && frame->kind == Frame::Kind::Text) co_await answer(frame->data);
    co_return !frame || frame->kind != Frame::Kind::Closed;
  }

  // Missed updates are logged but not sent again. A delivery without a message ends the
  // connection.
  Task<bool> forward(const Update& update) {
    if (update.missed > 0) log::warn("Connection {} lagged by {} messages", id_, update.missed);
    if (!update.message) co_return false;
    co_return co_await socket_.send(*update.message);
  }

  // A message that cannot be read gets an error reply, and the connection goes on.
  Task<> answer(std::string_view text) {
    const auto room_id = read_client_message(text);
    if (!room_id) {
      log::warn("Failed to parse client message: {}", room_id.error().message);
      co_await socket_.send(error_message("Invalid message: " + room_id.error().message));
    } else if (*room_id) {
      co_await join(**room_id);
    } else {
      co_await socket_.send(pong);
    }
  }

  Task<> await_update() { update_ = co_await updates_->receive(); }
  Task<> await_frame() { frame_ = co_await socket_.receive(); }

  http::WebSocket& socket_;
  domain::PresenceStore& store_;
  const Visit visit_;
  // Made per connection, so two sockets of one user enter the store under different ids.
  const Uuid id_ = Uuid::random();
  std::unique_ptr<async::Broadcast::Receiver> updates_;
  std::optional<Update> update_;
  std::optional<Frame> frame_;
};

}  // namespace

Task<> handle_socket(http::WebSocket& socket, domain::PresenceStore& store, Visit visit) {
  Connection connection(socket, store, std::move(visit));
  co_await connection.run();
}

}  // namespace velunda::routes::presence
