#pragma once

#include <string>
#include <string_view>

// Digests are raw bytes; platform/text/encoding.hpp makes text of them.
namespace velunda::crypto {

std::string sha256(std::string_view data);
std::string sha384(std::string_view data);
std::string hmac_sha256(std::string_view key, std::string_view data);

// The time taken reveals the lengths and nothing of the contents.
bool constant_time_equal(std::string_view left, std::string_view right);

}  // namespace velunda::crypto
