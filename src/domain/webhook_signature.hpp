#pragma once

#include <string>
#include <string_view>

// How webhook bodies are signed, in both directions. The key is the secret's text as stored, not decoded.
namespace velunda::domain::webhook_signature {

inline constexpr std::string_view header = "X-Velunda-Signature-256";

// "sha256=" and the body's HMAC-SHA256 in lower-case hexadecimal.
std::string sign(std::string_view secret, std::string_view body);

// Whether `signature` is exactly what `sign` gives, compared in constant time.
bool verify(std::string_view secret, std::string_view body, std::string_view signature);

}  // namespace velunda::domain::webhook_signature
