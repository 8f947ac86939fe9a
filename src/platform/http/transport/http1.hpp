#pragma once

#include "platform/http/transport/connection.hpp"

namespace velunda::http::transport {

// Serves requests one after the other until the connection ends. The first has begun to arrive.
Task<> serve_http1(Connection& connection);

}  // namespace velunda::http::transport
