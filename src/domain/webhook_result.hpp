#pragma once

#include <optional>
#include <string>

#include "platform/record.hpp"

namespace velunda::domain {

// The outcome of one delivery to an outbound webhook.
struct WebhookResult {
  std::string name;      // of the configuration
  bool success = false;  // the endpoint answered, with a status below 400
  std::optional<std::string> error;
};
VELUNDA_RECORD(WebhookResult, CamelCase, name, success, (error, .omit_absent = true));

}  // namespace velunda::domain
