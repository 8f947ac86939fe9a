#pragma once

#include <concepts>
#include <string_view>

#include <fmt/format.h>

// fmt 9 honours `format_as` for enumerations only. With this, a class becomes printable the same way: by a
// `format_as` function beside it that returns text.
template <class T>
  requires std::is_class_v<T> && requires(const T& value) {
    { format_as(value) } -> std::convertible_to<std::string_view>;
  }
struct fmt::formatter<T, char> : fmt::formatter<fmt::string_view> {
  auto format(const T& value, fmt::format_context& context) const {
    const auto& text = format_as(value);
    return fmt::formatter<fmt::string_view>::format({text.data(), text.size()}, context);
  }
};
