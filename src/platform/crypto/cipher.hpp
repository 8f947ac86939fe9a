#pragma once

#include <cstddef>
#include <string>
#include <string_view>

#include "platform/result.hpp"

// AES-256-GCM for short texts. All arguments and results are raw bytes.
namespace velunda::crypto {

inline constexpr std::size_t cipher_key_size = 32;

// A fresh 12-byte nonce, the ciphertext and the 16-byte tag.
Result<std::string> encrypt(std::string_view key, std::string_view plain);

// Fails unless `sealed` is, bit for bit, what `encrypt` gave for this key.
Result<std::string> decrypt(std::string_view key, std::string_view sealed);

}  // namespace velunda::crypto
