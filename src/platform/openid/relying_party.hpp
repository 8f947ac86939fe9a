#pragma once

#include <optional>
#include <string>
#include <string_view>
#include <vector>

#include "platform/async/task.hpp"
#include "platform/crypto/jws.hpp"
#include "platform/http/url.hpp"
#include "platform/time/timestamp.hpp"

// The relying party of OpenID Connect's authorization-code flow with PKCE. Nothing is cached. Calls to the provider
// follow no redirect, and wait until their caller is abandoned. No error quotes a secret, a code or a token.
namespace velunda::openid {

struct Provider {
  std::string issuer;
  http::Url authorization_endpoint;
  std::optional<http::Url> token_endpoint;
  std::vector<crypto::Jwk> keys;
};

// Fetches the configuration document, which must name exactly this issuer, and the key set.
Task<Result<Provider>> discover(std::string issuer);

// This server as one provider knows it.
struct Client {
  Provider provider;
  std::string id;
  std::string redirect_uri;
};

// Where to send the browser, and the fresh random values that its return will be checked against.
struct Authorization {
  std::string url;
  std::string state;
  std::string nonce;
  std::string pkce_verifier;
};

// Asks for "openid" and then for each word of `scopes`.
Authorization authorize(const Client& client, std::string_view scopes);

struct Grant {
  std::string_view code;
  std::string_view pkce_verifier;
};

// Redeems the code, authenticating with HTTP Basic. Gives the ID token, not yet verified, if the answer holds one.
// The provider must have a token endpoint.
Task<Result<std::optional<std::string>>> exchange_code(const Client& client, std::string_view secret, Grant grant);

struct Claims {
  std::optional<std::string> email;
  std::optional<std::string> name;  // the one without a language tag
};

// The claims of a token that the provider signed for this client and this nonce, and that has not expired.
Result<Claims> verify_id_token(const Client& client, std::string_view token, std::string_view nonce, Timestamp now);

}  // namespace velunda::openid
