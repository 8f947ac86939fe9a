/*
 * Computes SHA-256, SHA-384 and HMAC-SHA-256 with OpenSSL and compares byte strings in constant
 * time. One-shot digests go through the local `digest`, while `Sha256` keeps a running context
 * between calls. A failure in OpenSSL is thrown as a runtime_error, so callers get no error value
 * to check.
 */
#include "platform/crypto/digest.hpp"

#include <array>
#include <memory>
#include <stdexcept>

#include <openssl/crypto.h>
#include <openssl/evp.h>

namespace velunda::crypto {
namespace {

using Buffer = std::array<unsigned char, EVP_MAX_MD_SIZE>;

std::string digest(const EVP_MD* algorithm, std::string_view data) {
  Buffer out;
  unsigned size = 0;
  if (EVP_Digest(data.data(), data.size(), out.data(), &size, algorithm, nullptr) != 1) {
    throw std::runtime_error("the digest failed");
  }
  // The buffer has room for the longest digest, and OpenSSL reports how much it filled: 32 bytes
  // for SHA-256, 48 for SHA-384.
  return {out.begin(), out.begin() + size};
}

// The algorithms are fetched once, since each look-up takes a lock of the whole process.
const EVP_MD* sha256_algorithm() {
  static const EVP_MD* const algorithm = EVP_MD_fetch(nullptr, "SHA256", nullptr);
  return algorithm;
}

}  // namespace

std::string sha256(std::string_view data) { return digest(sha256_algorithm(), data); }

// The context is held as a void pointer, which keeps OpenSSL's types out of the header; the
// deleter therefore has to cast it back.
Sha256::Sha256()
    : context_(EVP_MD_CTX_new(), [](void* context) { EVP_MD_CTX_free(static_cast<EVP_MD_CTX*>(context)); }) {
  if (!context_ || EVP_DigestInit_ex(static_cast<EVP_MD_CTX*>(context_.get()), sha256_algorithm(), nullptr) != 1)
    throw std::runtime_error("the digest failed");
}

void Sha256::add(std::string_view data) {
  if (EVP_DigestUpdate(static_cast<EVP_MD_CTX*>(context_.get()), data.data(), data.size()) != 1)
    throw std::runtime_error("the digest failed");
}

// On a copy, so that more can be added.
std::string Sha256::digest() const {
  // EVP_DigestFinal_ex ends the context it is given. After "ab" this yields the digest of "ab",
  // and after a further "c" that of "abc".
  const std::unique_ptr<EVP_MD_CTX, void (*)(EVP_MD_CTX*)> copy(EVP_MD_CTX_new(), EVP_MD_CTX_free);
  Buffer out;
  unsigned size = 0;
  if (!copy || EVP_MD_CTX_copy_ex(copy.get(), static_cast<const EVP_MD_CTX*>(context_.get())) != 1 ||
      EVP_DigestFinal_ex(copy.get(), out.data(), &size) != 1)
    throw std::runtime_error("the digest failed");
  return {out.begin(), out.begin() + size};
}

std::string sha384(std::string_view data) {
  static const EVP_MD* const algorithm = EVP_MD_fetch(nullptr, "SHA384", nullptr);
  return digest(algorithm, data);
}

std::string hmac_sha256(std::string_view key, std::string_view data) {
  Buffer out;
  std::size_t size = 0;
  // To OpenSSL a null key is no key, not an empty one.
  if (!EVP_Q_mac(nullptr, "HMAC", nullptr, "SHA256", nullptr, key.empty() ? "" : key.data(), key.size(),
                 reinterpret_cast<const unsigned char*>(data.data()), data.size(), out.data(), out.size(), &size)) {
    throw std::runtime_error("the HMAC failed");
  }
  return {out.begin(), out.begin() + size};
}

bool constant_time_equal(std::string_view left, std::string_view right) {
  // The sizes must be compared first, since CRYPTO_memcmp reads the same number of bytes from both
  // sides.
  return left.size() == right.size() && CRYPTO_memcmp(left.data(), right.data(), left.size()) == 0;
}

}  // namespace velunda::crypto
