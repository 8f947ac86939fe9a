/*
 * Signs a webhook body with HMAC-SHA256 under a secret, as hex after "sha256=". Verifying signs
 * again and compares, so a signature must carry the prefix too.
 */
#include "domain/webhook_signature.hpp"

#include "platform/crypto/digest.hpp"
#include "platform/text/encoding.hpp"

namespace velunda::domain::webhook_signature {

std::string sign(std::string_view secret, std::string_view body) {
  return "sha256=" + text::hex_encode(crypto::hmac_sha256(secret, body));
}

bool verify(std::string_view secret, std::string_view body, std::string_view signature) {
  // Constant time, so that the duration does not tell how much of a wrong signature matched.
  return crypto::constant_time_equal(sign(secret, body), signature);
}

}  // namespace velunda::domain::webhook_signature
