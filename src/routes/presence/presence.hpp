#pragma once

#include "routes/module.hpp"

// The WebSocket over which a client learns who else is in a room. Any session may join any room.
namespace velunda::routes::presence {

// Checks the session itself, and has no time-out.
http::Router routes();

}  // namespace velunda::routes::presence
