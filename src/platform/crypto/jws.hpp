#pragma once

#include <optional>
#include <span>
#include <string>
#include <string_view>

#include "platform/record.hpp"
#include "platform/result.hpp"

namespace velunda::crypto {

// A public JSON Web Key (RFC 7517). Its numbers are in URL-safe Base64.
struct Jwk {
  std::optional<std::string> kty, kid, use, alg;
  std::optional<std::string> n, e;       // RSA
  std::optional<std::string> crv, x, y;  // curves
};
VELUNDA_RECORD(Jwk, SnakeCase, kty, kid, use, alg, n, e, crv, x, y);

// The payload of a compact JSON Web Signature (RFC 7515), if one of `keys` made it. The token's header only says
// which of them: a key that it carries or points to counts for nothing.
// Takes RS256 to RS512, PS256 to PS512, ES256 to ES512 and EdDSA (Ed25519); never "none" or a shared-secret algorithm.
Result<std::string> verify_jws(std::string_view token, std::span<const Jwk> keys);

}  // namespace velunda::crypto
