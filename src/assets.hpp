#pragma once

#include <string>

#include "platform/http/router.hpp"

namespace velunda::assets {

// Answers every path that no route claims: with that file of the embedded web client, or else with its page shell,
// so that the client can handle its own paths after a reload.
http::Response serve_asset(const http::Request& request);

// The documentation page under /swagger-ui, and the OpenAPI document that it shows.
http::Router documentation_routes(std::string document);

}  // namespace velunda::assets
