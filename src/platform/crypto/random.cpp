/*
 * Draws random bytes from OpenSSL and turns them into text over a chosen alphabet; all of it goes
 * through `fill_random`, so its exception reaches every caller.
 */
#include "platform/crypto/random.hpp"

#include <array>
#include <bit>
#include <stdexcept>

#include <openssl/rand.h>

namespace velunda::crypto {

void fill_random(std::span<std::uint8_t> bytes) {
  if (RAND_bytes_ex(nullptr, bytes.data(), bytes.size(), 0) != 1) throw std::runtime_error("the random source failed");
}

std::string random_bytes(std::size_t count) {
  std::string bytes(count, '\0');
  fill_random({reinterpret_cast<std::uint8_t*>(bytes.data()), count});
  return bytes;
}

std::string random_text(std::size_t count, std::string_view alphabet) {
  // For 62 characters the range is 64, which divides 256: each index comes from exactly four byte
  // values, and draws giving 62 or 63 are dropped.
  const std::size_t range = std::bit_ceil(alphabet.size());
  std::string text;
  std::array<std::uint8_t, 64> draws{};
  while (text.size() < count) {
    fill_random(draws);
    for (const std::uint8_t draw : draws) {
      // Wrapping the spare values around would favour the first letters.
      if (const std::size_t index = draw % range; index < alphabet.size()) text += alphabet[index];
    }
  }
  // The last batch is used whole, so the text may overshoot.
  text.resize(count);
  return text;
}

std::string random_alphanumeric(std::size_t count) {
  return random_text(count, "ABCDEFGHIJKLMNOPQRSTUVWXYZabcdefghijklmnopqrstuvwxyz0123456789");
}

}  // namespace velunda::crypto
