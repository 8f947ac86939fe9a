/*
 * Talks to an OpenID provider over HTTP: it discovers the endpoints and signing keys, and later
 * redeems authorization codes. All requests pass through one helper that sets their limits and
 * turns any status but 200 into a failure. Discovery needs two requests in sequence, because the
 * first answer says where the keys are. Text from a provider is shortened and quoted before it
 * enters an error.
 */
#include "platform/http/client.hpp"
#include "platform/json/read.hpp"
#include "platform/json/write.hpp"
#include "platform/openid/relying_party.hpp"
#include "platform/text/encoding.hpp"
#include "platform/text/text.hpp"

namespace velunda::openid {
namespace {

constexpr std::size_t largest_answer = std::size_t{1} << 20;
constexpr std::chrono::hours longer_than_any_caller_waits{24};

struct Metadata {
  std::string issuer;
  std::string authorization_endpoint;
  std::optional<std::string> token_endpoint;
  std::string jwks_uri;
};
VELUNDA_RECORD(Metadata, SnakeCase, issuer, authorization_endpoint, token_endpoint, jwks_uri);

struct KeySet {
  std::vector<crypto::Jwk> keys;
};
VELUNDA_RECORD(KeySet, SnakeCase, keys);

struct Tokens {
  std::optional<std::string> id_token;
};
VELUNDA_RECORD(Tokens, SnakeCase, id_token);

struct Refusal {
  std::string error;
};
VELUNDA_RECORD(Refusal, SnakeCase, error);

// What a provider says goes to the log on one short line.
std::string for_log(std::string_view text) { return json::to_string(text::take_chars(text, 200)); }

// The header, timeout and size limit are set here for every request, overriding a timeout or limit
// that the caller set.
Task<Result<std::string>> call(http::ClientRequest request) {
  request.headers.push_back({"Accept", "application/json"});
  request.timeout = longer_than_any_caller_waits;
  request.max_response_size = largest_answer;
  auto response = TRY(co_await http::send(std::move(request)) | or_fail());
  if (response.status == 200) co_return std::move(response.body);

  // Only the error member of a refusal is reported, as in: status 400, error "invalid_grant". If
  // the body cannot be read as a refusal, the status stands alone.
  const auto refusal = json::read<Refusal>(response.body);
  co_return fail(fmt::format("status {}{}", response.status, refusal ? ", error " + for_log(refusal->error) : ""));
}

template <class T>
Task<Result<T>> fetch(std::string url) {
  const auto body = TRY(co_await call({.url = std::move(url)}));
  co_return json::read<T>(body) | or_fail("unreadable answer");
}

// The text is quoted in the failure, so that the log shows which address was unusable.
Result<http::Url> endpoint(std::string_view text) {
  auto url = TRY_SYNC(http::Url::parse(text) | or_fail(for_log(text)));
  if (url.scheme != "http" && url.scheme != "https") return fail(for_log(text) + " is neither http nor https");
  return url;
}

// Both halves are form-encoded first (RFC 6749, 2.3.1), which leaves no "=" but the one between them.
std::string basic_credentials(const std::string& id, std::string_view secret) {
  return "Basic " + text::base64_encode(text::replace_all(text::form_encode({{id, std::string(secret)}}), "=", ":"));
}

}  // namespace

Task<Result<Provider>> discover(std::string issuer) {
  const auto address = issuer + (issuer.ends_with('/') ? "" : "/") + ".well-known/openid-configuration";
  const auto metadata = TRY(co_await fetch<Metadata>(address) | or_fail("configuration"));
  // The match is exact: a trailing slash on one side only is enough to fail.
  if (metadata.issuer != issuer) co_return fail("the configuration names another issuer: " + for_log(metadata.issuer));

  // The issuer is moved from here, so anything that needs it must come earlier.
  Provider provider{.issuer = std::move(issuer)};
  provider.authorization_endpoint = TRY(endpoint(metadata.authorization_endpoint));
  // A missing token endpoint is accepted here, but such a provider cannot be used with
  // exchange_code.
  if (metadata.token_endpoint) provider.token_endpoint = TRY(endpoint(*metadata.token_endpoint));
  auto key_set = TRY(co_await fetch<KeySet>(metadata.jwks_uri) | or_fail("key set"));
  provider.keys = std::move(key_set.keys);
  co_return provider;
}

// The client, the secret and the grant's texts are not copied into the task, so the caller must
// keep them alive while it runs.
Task<Result<std::optional<std::string>>> exchange_code(const Client& client, std::string_view secret, Grant grant) {
  // The redirect URI has to repeat the one that authorize sent, and the verifier has to be the one
  // whose hash it sent. Without a token endpoint, value() throws.
  const auto body = TRY(co_await call({
      .method = "POST",
      .url = client.provider.token_endpoint.value().to_string(),
      .headers = {{"Authorization", basic_credentials(client.id, secret)},
                  {"Content-Type", "application/x-www-form-urlencoded"}},
      .body = text::form_encode({{"grant_type", "authorization_code"},
                                 {"code", std::string(grant.code)},
                                 {"code_verifier", std::string(grant.pkce_verifier)},
                                 {"redirect_uri", client.redirect_uri}}),
  }));
  auto tokens = json::read<Tokens>(body);
  if (!tokens) co_return fail("unreadable answer");  // the reader's reason could quote a token
  // An answer without an ID token is a success with an empty optional, which the caller must tell
  // apart from a failure.
  co_return std::move(tokens->id_token);
}

}  // namespace velunda::openid
