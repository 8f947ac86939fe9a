/*
 * Checks an ID token and extracts the user's claims from it. The signature is verified first, and
 * only the payload that this yields is parsed; issuer, audience, expiry and nonce must then all
 * match before any claim is returned.
 */
#include <algorithm>

#include "platform/crypto/digest.hpp"
#include "platform/json/read.hpp"
#include "platform/openid/relying_party.hpp"

namespace velunda::openid {
namespace {

// A text or a list of texts.
struct Audience {
  std::vector<std::string> clients;
};

// A single text becomes a list of one, so the check below handles both forms alike.
json::Status read_json(const json::Node& node, Audience& audience) {
  return node.is_string() ? node.read(audience.clients.emplace_back()) : node.read(audience.clients);
}

struct IdToken {
  std::string iss;
  Audience aud;
  std::optional<std::string> azp;
  double exp = 0;
  std::string nonce;
  std::optional<std::string> email;
  std::optional<std::string> name;
};
VELUNDA_RECORD(IdToken, SnakeCase, iss, aud, azp, exp, nonce, email, name);

// A token that names other clients too must say that it was issued to this one.
bool is_for(const IdToken& token, const std::string& client_id) {
  const auto& clients = token.aud.clients;
  if (std::ranges::find(clients, client_id) == clients.end()) return false;
  // With the audience ["a", "b"], client "a" is accepted if azp is "a", and refused if azp is
  // absent or "b".
  return token.azp ? *token.azp == client_id : clients.size() == 1;
}

}  // namespace

Result<Claims> verify_id_token(const Client& client, std::string_view token, std::string_view nonce, Timestamp now) {
  const auto payload = TRY_SYNC(crypto::verify_jws(token, client.provider.keys));
  auto claims = TRY_SYNC(json::read<IdToken>(payload) | or_fail("unreadable claims"));
  if (claims.iss != client.provider.issuer) return fail("the token is of another issuer");
  if (!is_for(claims, client.id)) return fail("the token is for another audience");
  // The token is already refused in the second that it names: an exp of 1000 fails at 1000. As a
  // double, it may also carry a fraction.
  if (claims.exp <= static_cast<double>(now.unix_seconds())) return fail("the token has expired");
  if (!crypto::constant_time_equal(claims.nonce, nonce)) return fail("the token is for another nonce");
  return Claims{std::move(claims.email), std::move(claims.name)};
}

}  // namespace velunda::openid
