/*
 * Handles the exchanges with the identity provider. connect discovers the provider's endpoints and
 * builds the client that the other two functions need; fetch_id_token trades the authorization
 * code for an ID token, and identify verifies that token and draws the identity from it. Failures
 * are answered with a bare 500.
 */
#include "routes/oidc/provider.hpp"

#include "services/login_service.hpp"

namespace velunda::routes::oidc {
namespace {

std::unexpected<http::Status> logged_failure(std::string_view message) {
  log::error("{}", message);
  return bare_status(500);
}

std::string redirect_uri(std::string_view host) {
  // A host such as "localhost:3000" gets plain http, others https. The path must match where the
  // callback route is mounted.
  const bool local = host.starts_with("localhost") || host.starts_with("127.0.0.1");
  return fmt::format("{}://{}/api/auth/oidc/callback", local ? "http" : "https", host);
}

}  // namespace

Task<StatusResult<openid::Client>> connect(const WorkspaceOidcConfig& config, const http::Host& host) {
  // Parsed only as a check, so that a mistyped issuer is reported as such and not as a failed
  // discovery.
  TRY(http::Url::parse(config.issuer_url) | or_status(500, "Invalid issuer URL"));
  auto provider = TRY(co_await openid::discover(config.issuer_url) | or_status(500, "OIDC discovery failed"));
  auto way_back = redirect_uri(host.name);
  TRY(http::Url::parse(way_back) | or_status(500, "Invalid redirect URI"));
  co_return openid::Client{std::move(provider), config.client_id, std::move(way_back)};
}

Task<StatusResult<std::string>> fetch_id_token(const openid::Client& client, std::string_view secret,
                                               openid::Grant grant) {
  if (!client.provider.token_endpoint)
    co_return logged_failure("OIDC exchange_code config error: the provider has no token endpoint");
  auto token =
      TRY(co_await openid::exchange_code(client, secret, grant) | or_status(500, "OIDC token exchange failed"));
  if (!token) co_return logged_failure("OIDC callback: no ID token in response");
  co_return *std::move(token);
}

StatusResult<Identity> identify(const openid::Client& client, std::string_view id_token, std::string_view nonce) {
  auto claims = TRY_SYNC(openid::verify_id_token(client, id_token, nonce, Timestamp::now()) |
                         or_status(500, "OIDC ID token verification failed"));
  // The email is what resolve_account finds an account by, so a token without one cannot be used.
  if (!claims.email) return logged_failure("OIDC callback: no email in ID token claims");
  return Identity{client.provider.issuer, services::login::canonical_email(*claims.email), std::move(claims.name)};
}

}  // namespace velunda::routes::oidc
