#pragma once

#include <chrono>
#include <string>

#include "domain/presence.hpp"
#include "platform/http/message.hpp"

namespace velunda::routes::presence {

struct Visit {
  Uuid user_id;
  std::string user_name;
  std::string first_room;
  std::chrono::seconds idle_limit{300};  // with neither a frame from the client nor news of the room
};

// Serves one client from its first join until it goes. It is in no room afterwards, however this ends.
Task<> handle_socket(http::WebSocket& socket, domain::PresenceStore& store, Visit visit);

}  // namespace velunda::routes::presence
