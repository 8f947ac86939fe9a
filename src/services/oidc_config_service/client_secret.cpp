/*
 * Encrypts client secrets for storage and decrypts them again. Both directions get the key through
 * load_key and differ in the reader they hand it: seal may create the key file, unseal may not. A
 * sealed value can be read only as long as the key stays the same.
 */
#include "services/oidc_config_service/client_secret.hpp"

#include "platform/async/runtime.hpp"
#include "platform/crypto/cipher.hpp"
#include "platform/crypto/random.hpp"
#include "platform/env.hpp"
#include "platform/file.hpp"
#include "platform/text/encoding.hpp"
#include "platform/text/text.hpp"

namespace velunda::services::client_secret {
namespace {

constexpr std::string_view prefix = "enc:v1:";
constexpr std::string_view key_variable = "OIDC_SECRET_KEY";
constexpr std::string_view key_file = ".oidc_secret_key";

using ReadKeyFile = file::Result<std::string> (*)(const std::filesystem::path&);

file::Result<std::string> read_or_create(const std::filesystem::path& path) {
  // parse_key trims the newline off again. Reading the file back, instead of returning the fresh
  // digits, yields the key that is really on disk.
  TRY_SYNC(file::create_once(path, text::hex_encode(crypto::random_bytes(crypto::cipher_key_size)) + '\n', 0600));
  return file::read(path);
}

Result<std::string> parse_key(std::string_view digits, std::string_view origin) {
  auto key = text::hex_decode(text::trim(digits));
  if (!key || key->size() != crypto::cipher_key_size)
    return fail(fmt::format("{} does not hold 64 hexadecimal digits", origin));
  return key;
}

Task<Result<std::string>> load_key(const std::filesystem::path& storage, ReadKeyFile read) {
  // A variable that is set but malformed fails here and does not fall back to the file.
  if (const auto digits = env::get_or(key_variable, ""); !digits.empty()) co_return parse_key(digits, key_variable);
  const auto path = storage / key_file;
  const auto digits = TRY(co_await async::blocking([&] { return read(path); }) | or_fail(path.native()));
  co_return parse_key(digits, path.native());
}

}  // namespace

Task<Result<std::string>> seal(std::filesystem::path storage, std::string_view secret) {
  // Returns before the key is loaded, so an empty secret creates no key file.
  if (secret.empty()) co_return std::string();
  const auto key = TRY(co_await load_key(storage, read_or_create));
  const auto sealed = TRY(crypto::encrypt(key, secret));
  co_return std::string(prefix) + text::base64_encode(sealed);
}

Task<Result<std::string>> unseal(std::filesystem::path storage, std::string_view stored) {
  if (!stored.starts_with(prefix)) co_return std::string(stored);
  const auto sealed = TRY(text::base64_decode(stored.substr(prefix.size())));
  // A newly made key could not decrypt this value, so a missing file is an error here.
  const auto key = TRY(co_await load_key(storage, file::read));
  co_return crypto::decrypt(key, sealed);
}

}  // namespace velunda::services::client_secret
