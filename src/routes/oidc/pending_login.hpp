#pragma once

#include <chrono>
#include <optional>
#include <string>

#include "platform/http/cookies.hpp"
#include "utils/status.hpp"

namespace velunda::routes::oidc {

// A login on its way through the provider. It lives in a cookie and nowhere else, so the browser can write any.
struct OidcState {
  std::string csrf_token;
  std::string nonce;
  std::string pkce_verifier;
  std::optional<std::string> invitation_token;
  std::optional<std::string> return_url;
  std::string workspace_id;
};
VELUNDA_RECORD(OidcState, SnakeCase, csrf_token, nonce, pkce_verifier, invitation_token, return_url, workspace_id);

inline constexpr std::chrono::seconds pending_login_lifetime{300};

void keep_pending_login(http::Cookies& cookies, const OidcState& pending);

// Removes the cookie, once it has been read. Fails with 400.
StatusResult<OidcState> take_pending_login(http::Cookies& cookies);

}  // namespace velunda::routes::oidc
