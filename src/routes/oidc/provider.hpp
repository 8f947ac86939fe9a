#pragma once

#include <optional>
#include <string>
#include <string_view>

#include "platform/http/host.hpp"
#include "platform/openid/relying_party.hpp"
#include "services/oidc_config_service/oidc_config_service.hpp"
#include "utils/status.hpp"

// The talks with a workspace's identity provider. They last as long as it likes, so the caller holds no database
// connection. Every failure is logged, and is a 500.
namespace velunda::routes::oidc {

using services::WorkspaceOidcConfig;

// Whom a provider vouched for.
struct Identity {
  std::string provider_id;
  std::string email;  // in lower case
  std::optional<std::string> name;
};

// Discovers the provider, which is to send the browser back to `host`.
Task<StatusResult<openid::Client>> connect(const WorkspaceOidcConfig& config, const http::Host& host);

Task<StatusResult<std::string>> fetch_id_token(const openid::Client& client, std::string_view secret,
                                               openid::Grant grant);

StatusResult<Identity> identify(const openid::Client& client, std::string_view id_token, std::string_view nonce);

}  // namespace velunda::routes::oidc
