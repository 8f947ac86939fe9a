/*
 * Encrypts and decrypts strings with AES-256-GCM through OpenSSL. Both directions set up a context
 * with `start` and push the text through `run`; they differ in when the tag is handled. Encrypting
 * reads the tag after `run`, while decrypting must set it before, because the final step inside
 * `run` compares it.
 */
#include "platform/crypto/cipher.hpp"

#include <openssl/evp.h>

#include "platform/crypto/openssl.hpp"
#include "platform/crypto/random.hpp"

namespace velunda::crypto {
namespace {

using namespace openssl;
using Context = Owned<EVP_CIPHER_CTX, EVP_CIPHER_CTX_free>;

constexpr std::size_t nonce_size = 12;
constexpr std::size_t tag_size = 16;

// The values are what EVP_CipherInit_ex expects: 0 decrypts and 1 encrypts.
enum class Direction { Decrypt = 0, Encrypt = 1 };

Result<Context> start(Direction direction, std::string_view key, std::string_view nonce) {
  if (key.size() != cipher_key_size) return fail("the key is not 32 bytes long");
  Context context(EVP_CIPHER_CTX_new());
  if (!context || EVP_CipherInit_ex(context.get(), EVP_aes_256_gcm(), nullptr, bytes(key), bytes(nonce),
                                    std::to_underlying(direction)) != 1)
    return fail("the cipher could not be started");
  return context;
}

Result<std::string> run(const Context& context, std::string_view input) {
  std::string output(input.size(), '\0');
  int written = 0;
  // GCM output is as long as its input, so the final call adds no bytes; when decrypting, it fails
  // if the tag does not match, and the output is dropped.
  if (EVP_CipherUpdate(context.get(), writable(output), &written, bytes(input), length(input)) != 1 ||
      EVP_CipherFinal_ex(context.get(), writable(output) + written, &written) != 1)
    return fail("the key is wrong or the data is damaged");
  return output;
}

}  // namespace

Result<std::string> encrypt(std::string_view key, std::string_view plain) {
  const auto nonce = random_bytes(nonce_size);
  const auto context = TRY_SYNC(start(Direction::Encrypt, key, nonce));
  const auto ciphertext = TRY_SYNC(run(context, plain));
  std::string tag(tag_size, '\0');
  if (EVP_CIPHER_CTX_ctrl(context.get(), EVP_CTRL_AEAD_GET_TAG, tag_size, tag.data()) != 1)
    return fail("the cipher gave no tag");
  return nonce + ciphertext + tag;
}

Result<std::string> decrypt(std::string_view key, std::string_view sealed) {
  // Keeps the subtractions below from wrapping. 33 bytes hold 12 of nonce, 5 of ciphertext and 16
  // of tag; 28 bytes hold an empty text.
  if (sealed.size() < nonce_size + tag_size) return fail("the data is cut short");
  const auto context = TRY_SYNC(start(Direction::Decrypt, key, sealed.substr(0, nonce_size)));
  std::string tag(sealed.substr(sealed.size() - tag_size));
  if (EVP_CIPHER_CTX_ctrl(context.get(), EVP_CTRL_AEAD_SET_TAG, tag_size, tag.data()) != 1)
    return fail("the cipher took no tag");
  return run(context, sealed.substr(nonce_size, sealed.size() - nonce_size - tag_size));
}

}  // namespace velunda::crypto
