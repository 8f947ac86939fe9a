#pragma once

#include <optional>
#include <string>

#include "platform/record.hpp"
#include "routes/module.hpp"

// What the holder of an invitation link can do without a session: see the invitation, and accept it with an account
// or as a new one. The token alone admits, under any e-mail address.
namespace velunda::routes::invitation {

struct InvitationResponse {
  bool is_valid = false;
  std::optional<std::string> workspace_name;
  std::optional<std::string> workspace_id;
  std::optional<std::string> role;
  std::optional<std::string> invited_by;
  std::optional<std::string> expires_at;
  std::optional<std::string> error_message;
};
VELUNDA_RECORD(InvitationResponse, CamelCase, is_valid, workspace_name, workspace_id, role, invited_by, expires_at,
               error_message);

struct AcceptWithLoginRequest {
  std::string email;
  std::string password;
  std::optional<std::string> referral_code;
};
VELUNDA_RECORD(AcceptWithLoginRequest, CamelCase, email, password, referral_code);

struct AcceptWithRegisterRequest {
  std::string name;
  std::string email;
  std::string password;
  std::optional<std::string> referral_code;
};
VELUNDA_RECORD(AcceptWithRegisterRequest, CamelCase, name, email, password, referral_code);

// A refusal is answered with 200 as well.
struct AcceptResponse {
  bool success = false;
  std::string message;
  std::optional<std::string> workspace_id;
  std::optional<std::string> account_id;
};
VELUNDA_RECORD(AcceptResponse, CamelCase, success, message, workspace_id, account_id);

// To be nested at "/api/invitations".
http::Router router();

struct ApiDoc {
  static openapi::Document openapi();
};

}  // namespace velunda::routes::invitation
