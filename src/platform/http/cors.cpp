/*
 * Adds the cross-origin fields to a response, naming the caller's origin only if it is listed.
 */
#include "platform/http/cors.hpp"

#include <algorithm>

namespace velunda::http {

Response Cors::preflight() const {
  return {.headers = {{"access-control-allow-methods", methods}, {"access-control-allow-headers", headers}}};
}

void Cors::apply(const Request& request, Response& response) const {
  response.headers.add("vary", "origin, access-control-request-method, access-control-request-headers");
  response.headers.add("access-control-allow-credentials", "true");
  // Browsers reject `*` when credentials are sent, so the matching origin itself is echoed. The
  // comparison is exact, including scheme and port.
  if (const auto origin = request.headers.get("origin"); origin && std::ranges::find(origins, *origin) != origins.end())
    response.headers.add("access-control-allow-origin", std::string(*origin));
}

}  // namespace velunda::http
