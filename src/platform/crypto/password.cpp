#include "platform/crypto/password.hpp"

#include <algorithm>
#include <array>
#include <memory>

#include <crypt.h>

#include "platform/async/runtime.hpp"
#include "platform/crypto/digest.hpp"

namespace velunda::crypto {
namespace {

constexpr unsigned long cost = 12;
constexpr std::size_t significant_bytes = 72;

// A hash is "$2b$12$", 22 characters of salt and 31 of digest.
constexpr std::size_t salt_start = 7;
constexpr std::size_t digest_start = 29;
constexpr std::size_t hash_size = 60;

// libxcrypt would also take DES and MD5 hashes, or a bare salt. It checks the cost itself.
bool looks_like_bcrypt(std::string_view hash) {
  constexpr std::string_view alphabet = "./ABCDEFGHIJKLMNOPQRSTUVWXYZabcdefghijklmnopqrstuvwxyz0123456789";
  constexpr std::string_view variants = "abxy";
  return hash.size() == hash_size && hash.starts_with("$2") && variants.contains(hash[2]) && hash[3] == '$' &&
         hash.find_first_not_of(alphabet, salt_start) == std::string_view::npos;
}

Result<std::string> run_bcrypt(std::string_view password, const char* setting) {
  std::string phrase(password.substr(0, significant_bytes));
  // libxcrypt would stop at a zero byte. No UTF-8 text holds 0xff, so no two passwords become one.
  std::ranges::replace(phrase, '\0', '\xff');
  const auto scratch = std::make_unique<crypt_data>();
  const char* hash = crypt_rn(phrase.c_str(), setting, scratch.get(), sizeof(crypt_data));
  if (!hash) return fail("bcrypt refused the cost or the salt");
  return hash;
}

Result<std::string> hash_with_new_salt(std::string_view password) {
  std::array<char, CRYPT_GENSALT_OUTPUT_SIZE> setting{};
  // Given no bytes, it draws the salt from the operating system.
  if (!crypt_gensalt_rn("$2b$", cost, nullptr, 0, setting.data(), setting.size())) {
    return fail("no salt could be drawn for bcrypt");
  }
  return run_bcrypt(password, setting.data());
}

}  // namespace

Task<Result<std::string>> bcrypt_hash(std::string password) {
  co_return co_await async::computing([&] { return hash_with_new_salt(password); });
}

Task<Result<bool>> bcrypt_verify(std::string password, std::string hash) {
  if (!looks_like_bcrypt(hash)) co_return fail("not a bcrypt hash");
  const auto computed = TRY(co_await async::computing([&] { return run_bcrypt(password, hash.c_str()); }));
  co_return constant_time_equal(computed.substr(digest_start), hash.substr(digest_start));
}

}  // namespace velunda::crypto
