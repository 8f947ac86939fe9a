#pragma once

#include <string>
#include <vector>

#include "platform/http/message.hpp"

namespace velunda::http {

// Cross-origin rules for callers that send credentials.
struct Cors {
  std::vector<std::string> origins;
  std::string methods;
  std::string headers;

  // The answer to any OPTIONS request, before `apply`.
  Response preflight() const;
  void apply(const Request& request, Response& response) const;
};

}  // namespace velunda::http
