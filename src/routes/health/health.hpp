/*
 * Declares the replies of the health probes, their routes and their API description.
 */
#pragma once

#include <optional>
#include <string>

#include "platform/record.hpp"
#include "routes/module.hpp"

namespace velunda::routes::health {

struct LiveResponse {
  std::string status;
};
VELUNDA_RECORD(LiveResponse, SnakeCase, status);

struct ReadyResponse {
  std::string status;
  // Set only when the server is not ready, and otherwise left out of the JSON.
  std::optional<std::string> reason;
};
VELUNDA_RECORD(ReadyResponse, SnakeCase, status, (reason, .omit_absent = true));

http::Router routes();

struct ApiDoc {
  static openapi::Document openapi();
};

}  // namespace velunda::routes::health
