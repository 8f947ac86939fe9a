#pragma once

#include <optional>
#include <string>

#include "platform/record.hpp"
#include "platform/uuid.hpp"
#include "routes/module.hpp"

// Logging in with a password, and logging out. Neither needs a session.
namespace velunda::routes::auth {

struct LoginRequest {
  std::string email;
  std::string password;
};
VELUNDA_RECORD(LoginRequest, SnakeCase, email, password);

// Wrong credentials are answered with this too, and with status 200.
struct LoginResponse {
  bool success = false;
  std::string message;
  std::optional<Uuid> account_id;
  std::optional<Uuid> workspace_id;
  std::optional<std::string> workspace_name;
  std::optional<std::string> role;
  std::optional<std::string> default_language;
};
VELUNDA_RECORD(LoginResponse, SnakeCase, success, message, account_id, workspace_id, workspace_name, role,
               default_language);

struct LogoutResponse {
  bool success = false;
  std::string message;
};
VELUNDA_RECORD(LogoutResponse, SnakeCase, success, message);

// To be nested under "/api/auth".
http::Router router();

struct ApiDoc {
  static openapi::Document openapi();
};

}  // namespace velunda::routes::auth
