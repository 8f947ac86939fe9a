#pragma once

#include <memory>
#include <mutex>
#include <optional>
#include <string>
#include <unordered_map>
#include <vector>

#include "platform/async/broadcast.hpp"
#include "platform/record.hpp"
#include "platform/time/timestamp.hpp"
#include "platform/uuid.hpp"

namespace velunda::domain {

// One connection in one room.
struct UserPresence {
  Uuid connection_id;
  Uuid user_id;
  std::string user_name;
  std::string room_id;
  Timestamp connected_at;
};
VELUNDA_RECORD(UserPresence, SnakeCase, connection_id, user_id, user_name, room_id, connected_at);

// Who is in which room, in this process's memory. A room is any text, and exists while it has members.
//
// Every change sends the room's whole list on its channel, as the JSON message {"type":"presence","room_id","users"}.
// A change and its message are one step, so lists arrive in the order of the changes.
class PresenceStore {
 public:
  static constexpr std::size_t max_room_connections = 100;
  static constexpr std::size_t max_rooms = 1000;

  struct Admission {
    std::unique_ptr<async::Broadcast::Receiver> updates;  // from this join on, even if it was refused
    async::Broadcast::Message presence;                   // the list after the join; null if a limit refused it
  };

  // The connection must be in no room.
  Admission join_room(Uuid connection_id, Uuid user_id, const std::string& user_name, const std::string& room_id);

  // Gives the room that the connection was in. The last to leave closes the room's channel.
  std::optional<std::string> leave_room(Uuid connection_id);

 private:
  bool admits_to(const std::string& room_id) const;
  async::Broadcast::Message announce(const std::string& room_id);

  std::mutex mutex_;
  std::unordered_map<std::string, std::vector<UserPresence>> rooms_;
  std::unordered_map<Uuid, std::string> room_of_connection_;
  async::Broadcast channels_{64};
};

}  // namespace velunda::domain
