#pragma once

#include <functional>

#include "platform/http/message.hpp"

namespace velunda::http {

// The refusal is 405 for another method than GET, 400 for missing or wrong upgrade headers, and 426 for a connection
// that cannot be upgraded.
Result<void, Response> check_websocket_upgrade(const Request& request);

// The 101 after which `handler` has the connection, or the refusal above.
Response upgrade_to_websocket(const Request& request, std::move_only_function<Task<>(WebSocket&)> handler);

}  // namespace velunda::http
