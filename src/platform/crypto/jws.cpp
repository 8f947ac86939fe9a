/*
 * Verifies compact JSON Web Signatures against a set of public keys and returns the decoded
 * payload. The header picks a row of the `algorithms` table, and that row together with the header
 * picks one key from the caller's set. The key is then built as an OpenSSL object from its Base64
 * members, and the signature is checked over the still encoded text. The payload is decoded last,
 * after the signature has passed.
 */
#include "platform/crypto/jws.hpp"

#include <algorithm>
#include <array>

#include <openssl/core_names.h>
#include <openssl/ec.h>
#include <openssl/err.h>
#include <openssl/evp.h>
#include <openssl/param_build.h>
#include <openssl/rsa.h>

#include "platform/crypto/openssl.hpp"
#include "platform/json/read.hpp"
#include "platform/text/encoding.hpp"
#include "platform/text/text.hpp"

namespace velunda::crypto {
namespace {

using namespace openssl;
using Key = Owned<EVP_PKEY, EVP_PKEY_free>;
using Number = Owned<BIGNUM, BN_free>;
using Parameters = Owned<OSSL_PARAM_BLD, OSSL_PARAM_BLD_free>;

constexpr int least_rsa_bits = 2048;  // RFC 7518, 3.3

// `curve` is null for RSA, and that is how the code below tells the two kinds of key apart.
// `digest` is null for Ed25519, which does its own hashing and must not be given one.
struct Algorithm {
  std::string_view name;
  std::string_view key_type;
  const char* digest = nullptr;
  const char* curve = nullptr;
  bool pss = false;
};

// This is the list of what is accepted: a name that is not here, such as "none" or "HS256", is
// refused before a key is chosen.
constexpr auto algorithms = std::to_array<Algorithm>({
    {"RS256", "RSA", "SHA256"},
    {"RS384", "RSA", "SHA384"},
    {"RS512", "RSA", "SHA512"},
    {"PS256", "RSA", "SHA256", nullptr, true},
    {"PS384", "RSA", "SHA384", nullptr, true},
    {"PS512", "RSA", "SHA512", nullptr, true},
    {"ES256", "EC", "SHA256", "P-256"},
    {"ES384", "EC", "SHA384", "P-384"},
    {"ES512", "EC", "SHA512", "P-521"},
    {"EdDSA", "OKP", nullptr, "Ed25519"},
});

struct Header {
  std::string alg;
  std::optional<std::string> kid;
  std::optional<json::Raw> crit;
};
VELUNDA_RECORD(Header, SnakeCase, alg, kid, crit);

Result<Header> read_header(std::string_view encoded) {
  const auto text = TRY_SYNC(text::base64url_decode(encoded));
  auto header = TRY_SYNC(json::read<Header>(text) | or_fail());
  // `crit` lists extensions that a reader must understand or else reject the token. None is
  // supported here, so its presence is enough, and its content stays unparsed.
  if (header.crit) return fail("it demands an extension");
  return header;
}

// Ties the key to the algorithm, so that a token cannot have an RSA key used for ES256 or a P-384
// key for it. An absent `use` or `alg` in the key restricts nothing, but a `kid` in the header
// must be matched by the key.
bool fits(const Jwk& key, const Header& header, const Algorithm& algorithm) {
  return key.kty == algorithm.key_type && (!algorithm.curve || key.crv == algorithm.curve) &&
         key.use.value_or("sig") == "sig" && (!key.alg || key.alg == algorithm.name) &&
         (!header.kid || key.kid == header.kid);
}

// The result points into `keys`, so the set must outlive it. If a `kid` is given and several keys
// fit, the first is taken; without one, two fitting keys are an error instead of a guess.
Result<const Jwk*> choose_key(std::span<const Jwk> keys, const Header& header, const Algorithm& algorithm) {
  const auto fitting = [&](const Jwk& key) { return fits(key, header, algorithm); };
  const auto found = std::ranges::find_if(keys, fitting);
  if (found == keys.end()) return fail("no key of the set fits the token");
  if (!header.kid && std::ranges::count_if(keys, fitting) > 1) return fail("the token does not name its key");
  return &*found;
}

// Some key sets pad their numbers, although they should not.
Result<std::string> decode_member(const std::optional<std::string>& member) {
  if (!member) return fail("a member is missing");
  // "AQAB==" is cut to "AQAB"; without a "=" `find` gives npos and `substr` keeps the whole text.
  return text::base64url_decode(std::string_view(*member).substr(0, member->find('=')));
}

Number to_number(std::string_view big_endian) {
  return Number(BN_bin2bn(bytes(big_endian), length(big_endian), nullptr));
}

// The builder holds references to the numbers and strings pushed into it, so the caller must keep
// them alive until this call has turned them into parameters.
Result<Key> build_key(const char* type, const Parameters& builder) {
  const Owned<OSSL_PARAM, OSSL_PARAM_free> parameters(OSSL_PARAM_BLD_to_param(builder.get()));
  const Owned<EVP_PKEY_CTX, EVP_PKEY_CTX_free> context(EVP_PKEY_CTX_new_from_name(nullptr, type, nullptr));
  EVP_PKEY* key = nullptr;
  if (!parameters || !context || EVP_PKEY_fromdata_init(context.get()) != 1 ||
      EVP_PKEY_fromdata(context.get(), &key, EVP_PKEY_PUBLIC_KEY, parameters.get()) != 1)
    return fail("its numbers make no key");
  return Key(key);
}

Result<Key> rsa_key(const Jwk& jwk) {
  const auto n = TRY_SYNC(decode_member(jwk.n));
  const auto e = TRY_SYNC(decode_member(jwk.e));
  const auto modulus = to_number(n);
  const auto exponent = to_number(e);
  // Counts from the highest set bit, so leading zero bytes do not lengthen a modulus: 255
  // significant bytes give at most 2040 bits and are refused.
  if (!modulus || !exponent || BN_num_bits(modulus.get()) < least_rsa_bits) return fail("it is too short");
  const Parameters parameters(OSSL_PARAM_BLD_new());
  OSSL_PARAM_BLD_push_BN(parameters.get(), OSSL_PKEY_PARAM_RSA_N, modulus.get());
  OSSL_PARAM_BLD_push_BN(parameters.get(), OSSL_PKEY_PARAM_RSA_E, exponent.get());
  return build_key("RSA", parameters);
}

Result<Key> curve_key(const Jwk& jwk, const Algorithm& algorithm) {
  const Parameters parameters(OSSL_PARAM_BLD_new());
  const bool edwards = algorithm.key_type == "OKP";
  auto point = TRY_SYNC(decode_member(jwk.x));
  if (!edwards) {
    const auto y = TRY_SYNC(decode_member(jwk.y));
    // OpenSSL takes an EC point as one string: a byte 4 for "uncompressed", then x and y, which
    // makes 1 + 32 + 32 = 65 bytes for P-256. An Ed25519 key is x alone, and its curve name serves
    // as the key type.
    point = static_cast<char>(POINT_CONVERSION_UNCOMPRESSED) + point + y;
    OSSL_PARAM_BLD_push_utf8_string(parameters.get(), OSSL_PKEY_PARAM_GROUP_NAME, algorithm.curve, 0);
  }
  OSSL_PARAM_BLD_push_octet_string(parameters.get(), OSSL_PKEY_PARAM_PUB_KEY, point.data(), point.size());
  return build_key(edwards ? algorithm.curve : "EC", parameters);
}

// A token holds the two numbers of an ECDSA signature side by side, and OpenSSL takes them in DER.
// Empty, which never verifies, if they are not of the curve's size.
std::string to_der(std::string_view signature, const Key& key) {
  // Rounds up to whole bytes: 256 bits give 32, and the 521 bits of P-521 give 66, so an ES512
  // signature has 132 bytes.
  const auto half = static_cast<std::size_t>(EVP_PKEY_get_bits(key.get()) + 7) / 8;
  const Owned<ECDSA_SIG, ECDSA_SIG_free> pair(ECDSA_SIG_new());
  if (signature.size() != 2 * half || !pair ||
      ECDSA_SIG_set0(pair.get(), to_number(signature.substr(0, half)).release(),
                     to_number(signature.substr(half)).release()) != 1)
    return {};
  // Reserves the longest signature the key can have; i2d_ECDSA_SIG then returns the length really
  // used, or a negative number on failure, which becomes an empty string.
  std::string der(EVP_PKEY_get_size(key.get()), '\0');
  auto* end = writable(der);
  der.resize(std::max(i2d_ECDSA_SIG(pair.get(), &end), 0));
  return der;
}

bool verifies(const Algorithm& algorithm, const Key& key, std::string_view message, std::string_view signature) {
  const Owned<EVP_MD_CTX, EVP_MD_CTX_free> context(EVP_MD_CTX_new());
  // Belongs to `context` and is freed with it.
  EVP_PKEY_CTX* settings = nullptr;
  if (!context ||
      EVP_DigestVerifyInit_ex(context.get(), &settings, algorithm.digest, nullptr, nullptr, key.get(), nullptr) != 1)
    return false;
  if (algorithm.pss && (EVP_PKEY_CTX_set_rsa_padding(settings, RSA_PKCS1_PSS_PADDING) <= 0 ||
                        EVP_PKEY_CTX_set_rsa_pss_saltlen(settings, RSA_PSS_SALTLEN_DIGEST) <= 0))
    return false;
  // The one-shot call is needed because Ed25519 cannot take its message in pieces. An invalid
  // signature gives 0 and other errors may be negative, so the result is compared with 1.
  return EVP_DigestVerify(context.get(), bytes(signature), signature.size(), bytes(message), message.size()) == 1;
}

Result<> check_signature(const Algorithm& algorithm, const Jwk& jwk, std::string_view message, std::string signature) {
  const auto key = TRY_SYNC((algorithm.curve ? curve_key(jwk, algorithm) : rsa_key(jwk)) | or_fail("unusable key"));
  if (algorithm.key_type == "EC") signature = to_der(signature, key);
  if (!verifies(algorithm, key, message, signature)) return fail("the signature is wrong");
  return ok;
}

}  // namespace

Result<std::string> verify_jws(std::string_view token, std::span<const Jwk> keys) {
  if (std::ranges::count(token, '.') != 2) return fail("the token does not have three parts");
  const auto parts = text::split(token, '.');
  const auto header = TRY_SYNC(read_header(parts[0]) | or_fail("unusable header"));
  const auto algorithm = std::ranges::find(algorithms, header.alg, &Algorithm::name);
  if (algorithm == algorithms.end()) return fail("the algorithm is not allowed");
  const auto* key = TRY_SYNC(choose_key(keys, header, *algorithm));

  auto signature = TRY_SYNC(text::base64url_decode(parts[2]) | or_fail("unreadable signature"));
  // For "a.b.c" the signed message is "a.b", exactly as it was sent. The outcome is kept until the
  // error queue has been cleared, so that a refusal does not return before that.
  const auto checked = check_signature(*algorithm, *key, token.substr(0, token.rfind('.')), std::move(signature));
  ERR_clear_error();  // or this thread's next TLS call would take a refusal for its own failure
  TRY_SYNC(checked);
  return text::base64url_decode(parts[1]) | or_fail("unreadable payload");
}

}  // namespace velunda::crypto
