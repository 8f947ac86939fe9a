#pragma once

#include <charconv>
#include <concepts>
#include <string>
#include <string_view>

#include "platform/result.hpp"

namespace velunda::text {

// One optional sign ("-" only where T is signed), then ASCII digits and nothing else.
template <std::integral T>
Result<T> parse_int(std::string_view text) {
  if (text.empty()) return fail("cannot parse integer from empty string");
  if (text.starts_with('+') && !text.starts_with("+-")) text.remove_prefix(1);

  T value{};
  const char* end = text.data() + text.size();
  const auto [stop, fault] = std::from_chars(text.data(), end, value);
  if (fault == std::errc::result_out_of_range) {
    return fail(text.starts_with('-') ? "number too small to fit in target type"
                                      : "number too large to fit in target type");
  }
  if (fault != std::errc{} || stop != end) return fail("invalid digit found in string");
  return value;
}

// A decimal literal with optional sign, point and exponent, or "inf", "infinity" or "nan" in any case; no blanks.
// Gives the nearest double: an infinity or a zero beyond the range.
Result<double> parse_double(std::string_view text);

// The shortest digits that read back as `value`, never with an exponent: "3", "0.00000015", "-0", "NaN", "-inf".
std::string format_double(double value);

// The same digits as a JSON number: "3.0", "0.00001", "1e-7", "1.234e33"; "null" unless finite.
std::string format_json_double(double value);

}  // namespace velunda::text
