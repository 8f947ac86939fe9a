#pragma once

#include <array>
#include <compare>
#include <cstdint>
#include <string>
#include <string_view>

#include "platform/result.hpp"

namespace velunda {

struct Uuid {
  std::array<std::uint8_t, 16> bytes{};

  // Version 4.
  static Uuid random();

  // Takes 32 hexadecimal digits, or the hyphenated form: bare, in braces or after "urn:uuid:". Either letter case.
  static Result<Uuid> parse(std::string_view text);

  // Hyphenated, in lower case.
  std::string to_string() const;
  void append_to(std::string& out) const;

  auto operator<=>(const Uuid&) const = default;
};

inline std::string format_as(const Uuid& id) { return id.to_string(); }

// 26 characters that sort by the millisecond in which they were made.
std::string new_ulid();

}  // namespace velunda

template <>
struct std::hash<velunda::Uuid> {
  std::size_t operator()(const velunda::Uuid& id) const noexcept {
    return std::hash<std::string_view>{}({reinterpret_cast<const char*>(id.bytes.data()), id.bytes.size()});
  }
};
