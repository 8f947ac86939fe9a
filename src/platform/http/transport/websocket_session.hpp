#pragma once

#include "platform/http/transport/connection.hpp"

namespace velunda::http::transport {

// Completes the handshake, with the response's headers in it, and runs `response.upgrade` to its end.
Task<> serve_websocket(Connection& connection, const Request& request, Response& response);

}  // namespace velunda::http::transport
