/*
 * Tracks which connections are in which room and publishes a room's list after a change. One mutex
 * covers both maps and the publishing, so the maps stay in step with each other and with the
 * messages. The private helpers take no lock and rely on the caller to hold it.
 */
#include "domain/presence.hpp"

#include <span>

#include "platform/json/write.hpp"
#include "platform/log/log.hpp"

namespace velunda::domain {
namespace {

struct PresenceUpdate {
  std::string_view type = "presence";
  std::string_view room_id;
  std::span<const UserPresence> users;
};
VELUNDA_RECORD(PresenceUpdate, SnakeCase, type, room_id, users);

}  // namespace

PresenceStore::Admission PresenceStore::join_room(Uuid connection_id, Uuid user_id, const std::string& user_name,
                                                  const std::string& room_id) {
  const std::scoped_lock lock(mutex_);
  // Subscribing comes before the announcement, so the new receiver is in place for the list that
  // shows its own join.
  auto updates = channels_.subscribe(room_id);
  if (!admits_to(room_id)) return {std::move(updates), nullptr};

  rooms_[room_id].push_back({connection_id, user_id, user_name, room_id, Timestamp::now()});
  room_of_connection_[connection_id] = room_id;
  return {std::move(updates), announce(room_id)};
}

std::optional<std::string> PresenceStore::leave_room(Uuid connection_id) {
  const std::scoped_lock lock(mutex_);
  const auto membership = room_of_connection_.extract(connection_id);
  if (!membership) return std::nullopt;

  // The extracted node owns this text, so the reference outlives the removal from the map.
  const auto& room_id = membership.mapped();
  auto& members = rooms_[room_id];
  std::erase_if(members, [&](const UserPresence& member) { return member.connection_id == connection_id; });
  if (members.empty()) {
    rooms_.erase(room_id);
    channels_.close(room_id);
  } else {
    announce(room_id);
  }
  return room_id;
}

bool PresenceStore::admits_to(const std::string& room_id) const {
  const auto room = rooms_.find(room_id);
  // This limit stops new rooms only: with 1000 rooms open, a join to an existing one still passes
  // if it has under 100 connections.
  if (room == rooms_.end() && rooms_.size() >= max_rooms) {
    log::warn("Max rooms limit reached ({})", max_rooms);
    return false;
  }
  if (room != rooms_.end() && room->second.size() >= max_room_connections) {
    log::warn("Room {} at connection limit ({})", room_id, max_room_connections);
    return false;
  }
  return true;
}

async::Broadcast::Message PresenceStore::announce(const std::string& room_id) {
  // The update only views the member list, so it is turned into JSON while the lock is held.
  const PresenceUpdate update{.room_id = room_id, .users = rooms_[room_id]};
  auto message = std::make_shared<std::string>(json::to_string(update));
  channels_.publish(room_id, message);
  return message;
}

}  // namespace velunda::domain
