#pragma once

#include <chrono>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

#include "platform/http/headers.hpp"

namespace velunda::http {

// A cookie for the whole site that scripts cannot read and other sites' requests do not carry (SameSite=Lax).
struct Cookie {
  std::string name;
  std::string value;
  bool secure = true;
  std::optional<std::chrono::seconds> max_age;  // none: until the browser ends its session
};

// The cookies of one request, and the changes that its response will carry, whatever its status.
// Values travel as they are, neither quoted nor escaped, so none may hold a ";".
class Cookies {
 public:
  explicit Cookies(const Headers& request) : request_(request) {}

  std::optional<std::string> get(std::string_view name) const;

  void add(const Cookie& cookie);
  // Tells the browser to drop the cookie, if the request carried it.
  void remove(std::string_view name);

  void write_to(Headers& response) const;

 private:
  const Headers& request_;
  std::vector<std::string> changes_;
};

}  // namespace velunda::http
