/*
 * Supplies both sides of a test login. IdentityProvider runs a Node process as the provider and
 * walks through its redirects as a browser would. SigningKey needs no process: it makes an RSA key
 * with OpenSSL, publishes the public half as a JWK and signs tokens with it, over the same text
 * that signing_input() gives to others.
 */
#include "support/identity_provider.hpp"

#include <stdexcept>

#include <openssl/core_names.h>
#include <openssl/evp.h>
#include <openssl/rsa.h>

#include "platform/crypto/openssl.hpp"
#include "platform/text/encoding.hpp"
#include "support/client.hpp"

namespace velunda::test {
namespace {

using namespace crypto::openssl;

std::string path_of(const std::string& url) {
  return url.starts_with('/') ? url : url.substr(url.find('/', std::string_view("http://").size()));
}

// A JWK holds its numbers as big-endian bytes without leading zeros, in base64url. The usual
// exponent 65537 is the bytes 1, 0, 1 and becomes "AQAB". OpenSSL allocates the number, and
// `number` frees it.
std::string encoded_number(const EVP_PKEY* key, const char* name) {
  BIGNUM* found = nullptr;
  EVP_PKEY_get_bn_param(key, name, &found);
  const Owned<BIGNUM, BN_free> number(found);
  std::string digits(BN_num_bytes(found), '\0');
  BN_bn2bin(found, writable(digits));
  return text::base64url_encode(digits);
}

}  // namespace

IdentityProvider::IdentityProvider(const Port& relying_party)
    : process_(
          {.arguments = {"node", source_dir() / "tests/peers/identity-provider.mjs", std::to_string(port_.number()),
                         relying_party.url() + "/api/auth/oidc/callback", client_secret}}) {
  // The wait also ends when the process dies, so a failed start is reported without sitting out
  // the timeout. That is why the process is checked again afterwards.
  if (!wait_until([this] { return !process_.running() || port_.is_open(); }) || !process_.running())
    throw std::runtime_error("oidc-provider did not come up: " + process_.err());
}

std::string IdentityProvider::log_in(const std::string& authorization_url, const std::string& email) const {
  const Client browser(port_.number());
  // Every step has to answer 303. The first leads to the login page, the second submits the email,
  // and the third gives the address at the relying party, which is returned and not followed.
  const auto follow = [&](const std::string& url) { return browser.get(path_of(url)).expect(303).header("location"); };
  const auto login_page = follow(authorization_url);
  const auto resumption = follow(login_page + "?email=" + url_encode(email));
  return path_of(follow(resumption));
}

SigningKey::SigningKey(unsigned bits) : key_(EVP_RSA_gen(bits), EVP_PKEY_free) {}

Json SigningKey::jwk(const std::string& kid) const {
  return {{"kty", "RSA"},
          {"kid", kid},
          {"n", encoded_number(key_.get(), OSSL_PKEY_PARAM_RSA_N)},
          {"e", encoded_number(key_.get(), OSSL_PKEY_PARAM_RSA_E)}};
}

std::string SigningKey::token(const Json& header, const Json& claims) const {
  const auto input = signing_input(header, claims);
  const Owned<EVP_MD_CTX, EVP_MD_CTX_free> context(EVP_MD_CTX_new());
  // An RSA signature is as long as the key's modulus: 256 bytes for 2048 bits.
  std::string signature(EVP_PKEY_get_size(key_.get()), '\0');
  auto size = signature.size();
  // For an RSA key OpenSSL pads with PKCS #1 v1.5 by default, which together with SHA-256 is
  // RS256.
  if (EVP_DigestSignInit(context.get(), nullptr, EVP_sha256(), nullptr, key_.get()) != 1 ||
      EVP_DigestSign(context.get(), writable(signature), &size, bytes(input), input.size()) != 1)
    throw std::runtime_error("The token could not be signed");
  return input + "." + text::base64url_encode(signature);
}

std::string signing_input(const Json& header, const Json& claims) {
  return text::base64url_encode(header.dump()) + "." + text::base64url_encode(claims.dump());
}

}  // namespace velunda::test
