#pragma once

#include <cstdint>
#include <optional>
#include <string>
#include <string_view>
#include <utility>
#include <vector>

#include "platform/result.hpp"

// Bytes as text and back. What a decoder returns is bytes, and need not be UTF-8 unless it says so.
namespace velunda::text {

// RFC 4648 with padding. Decoding takes only what encoding gives: no blanks, exact padding, no stray bits.
std::string base64_encode(std::string_view bytes);
void append_base64(std::string& out, std::string_view bytes);
Result<std::string> base64_decode(std::string_view text);

// The URL-safe alphabet without padding, and as strict.
std::string base64url_encode(std::string_view bytes);
Result<std::string> base64url_decode(std::string_view text);

inline constexpr std::string_view hex_digits = "0123456789abcdef";

// Written in lower case, read in either.
std::string hex_encode(std::string_view bytes);
Result<std::string> hex_decode(std::string_view text);
std::optional<std::uint8_t> hex_byte(char high, char low);

// Escapes every byte but ASCII letters, digits and those in `keep`.
std::string percent_encode(std::string_view bytes, std::string_view keep = "-._~");

// A "%" without two hexadecimal digits after it stands for itself, and so does "+".
std::string percent_decode(std::string_view text);

// application/x-www-form-urlencoded, as in a query string. Decoded names and values are UTF-8, made so if need be.
using FormPairs = std::vector<std::pair<std::string, std::string>>;
std::string form_encode(const FormPairs& pairs);
FormPairs form_decode(std::string_view text);

}  // namespace velunda::text
