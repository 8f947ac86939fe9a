/*
 * Prepares the request that sends a browser to the provider to log in. It draws fresh random
 * values, puts them in the query of the authorization endpoint and returns them beside the URL;
 * the caller must keep them, since the code exchange needs the verifier and the token check needs
 * the nonce.
 */
#include "platform/crypto/digest.hpp"
#include "platform/crypto/random.hpp"
#include "platform/openid/relying_party.hpp"
#include "platform/text/encoding.hpp"
#include "platform/text/text.hpp"

namespace velunda::openid {
namespace {

std::string random_text(std::size_t bytes) { return text::base64url_encode(crypto::random_bytes(bytes)); }

// Removes the first word of a text that begins with one, and returns it.
std::string_view pop_word(std::string_view& words) {
  const auto whole = words;
  while (!words.empty() && text::trim_start(words).size() == words.size()) text::pop_char(words);
  return whole.substr(0, whole.size() - words.size());
}

// Surplus space goes: "  email  profile " gives "openid email profile". Trimming before each word
// also ensures that pop_word advances, so the loop ends.
std::string scope_list(std::string_view scopes) {
  std::string list = "openid";
  for (scopes = text::trim_start(scopes); !scopes.empty(); scopes = text::trim_start(scopes))
    list.append(" ").append(pop_word(scopes));
  return list;
}

}  // namespace

Authorization authorize(const Client& client, std::string_view scopes) {
  Authorization request{.state = random_text(16), .nonce = random_text(16), .pkce_verifier = random_text(32)};
  auto url = client.provider.authorization_endpoint;
  url.append_query("response_type", "code");
  url.append_query("client_id", client.id);
  url.append_query("state", request.state);
  // Only the verifier's hash travels through the browser; the verifier itself is kept for
  // exchange_code.
  url.append_query("code_challenge", text::base64url_encode(crypto::sha256(request.pkce_verifier)));
  url.append_query("code_challenge_method", "S256");
  url.append_query("redirect_uri", client.redirect_uri);
  url.append_query("scope", scope_list(scopes));
  url.append_query("nonce", request.nonce);
  request.url = url.to_string();
  return request;
}

}  // namespace velunda::openid
