#pragma once

#include "platform/http/transport/connection.hpp"

namespace velunda::http::transport {

// Receives until the first bytes of a connection tell the protocols apart; consumes nothing.
Task<bool> opens_with_http2_preface(Connection& connection);

// Serves each stream in a task of its own, until the connection and all those tasks have ended.
Task<> serve_http2(Connection& connection);

}  // namespace velunda::http::transport
