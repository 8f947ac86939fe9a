#pragma once

#include <optional>
#include <string>

#include "platform/record.hpp"
#include "routes/module.hpp"

// Single sign-on: whether it is offered, the way to the identity provider, and the way back. Public.
namespace velunda::routes::oidc {

struct OidcAvailableResponse {
  bool oidc_enabled = false;
  std::optional<std::string> provider_name;
};
VELUNDA_RECORD(OidcAvailableResponse, SnakeCase, oidc_enabled, (provider_name, .omit_absent = true));

struct LoginQuery {
  std::optional<std::string> invitation_token;
  std::optional<std::string> return_url;
};
VELUNDA_RECORD(LoginQuery, SnakeCase, invitation_token, return_url);

struct CallbackQuery {
  std::string code;
  std::string state;
};
VELUNDA_RECORD(CallbackQuery, SnakeCase, code, state);

// To be nested under "/api/auth/oidc".
http::Router router();

}  // namespace velunda::routes::oidc
