#include "platform/crypto/random.hpp"

#include <array>
#include <stdexcept>
#include <string_view>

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

std::string random_alphanumeric(std::size_t count) {
  constexpr std::string_view alphabet = "ABCDEFGHIJKLMNOPQRSTUVWXYZabcdefghijklmnopqrstuvwxyz0123456789";
  std::string text;
  std::array<std::uint8_t, 64> draws{};
  while (text.size() < count) {
    fill_random(draws);
    for (const std::uint8_t draw : draws) {
      // Wrapping the two spare values around would favour the first letters.
      if (const std::size_t index = draw % 64U; index < alphabet.size()) text += alphabet[index];
    }
  }
  text.resize(count);
  return text;
}

}  // namespace velunda::crypto
