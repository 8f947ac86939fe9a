/*
 * Reads and writes doubles. Both writers bring a finite number into one form, the shortest digits
 * that read back as the same value and a power of ten, and lay it out from there. They differ in
 * how they write whole numbers, very large or small ones, infinities and NaN.
 */
#include "platform/text/number.hpp"

#include <array>
#include <cmath>
#include <cstdlib>

namespace velunda::text {
namespace {

// A finite double as sign, 0.digits and a power of ten.
struct Decimal {
  std::string sign;
  std::string digits;
  int point;
};

Decimal shortest_decimal(double value) {
  std::array<char, 32> chars;
  char* end = std::to_chars(chars.begin(), chars.end(), std::abs(value), std::chars_format::scientific).ptr;
  const std::string_view scientific(chars.data(), end);
  const std::size_t e = scientific.find('e');

  std::string digits(scientific.substr(0, e));
  // Drops the point: 1.5e+03 becomes the digits 15 with `point` 4. For a single digit this erases
  // at the end of the string, which does nothing.
  digits.erase(1, 1);
  return {std::signbit(value) ? "-" : "", std::move(digits), *parse_int<int>(scientific.substr(e + 1)) + 1};
}

std::string positional(Decimal number, std::string_view after_whole) {
  auto& [sign, digits, point] = number;
  // For 0.05 the digits are 5 and `point` is -1, so one zero goes between.
  if (point <= 0) return sign.append("0.").append(-point, '0').append(digits);
  if (point < std::ssize(digits)) return sign.append(digits.insert(point, 1, '.'));
  return sign.append(digits).append(point - digits.size(), '0').append(after_whole);
}

}  // namespace

Result<double> parse_double(std::string_view text) {
  if (text.empty()) return fail("cannot parse float from empty string");
  // from_chars takes no leading plus. "+-1" keeps its plus and so is refused instead of being read
  // as -1.
  if (text.starts_with('+') && !text.starts_with("+-")) text.remove_prefix(1);

  double value = 0;
  const char* end = text.data() + text.size();
  const auto [stop, fault] = std::from_chars(text.data(), end, value);
  // from_chars also takes "nan(payload)".
  if (fault == std::errc::invalid_argument || stop != end || text.ends_with(')')) return fail("invalid float literal");
  // It does not say which end of the range was passed.
  if (fault == std::errc::result_out_of_range) return std::strtod(std::string(text).c_str(), nullptr);
  return value;
}

std::string format_double(double value) {
  if (std::isnan(value)) return "NaN";
  if (std::isinf(value)) return value < 0 ? "-inf" : "inf";
  return positional(shortest_decimal(value), "");
}

std::string format_json_double(double value) {
  if (!std::isfinite(value)) return "null";
  Decimal number = shortest_decimal(value);
  // So 1e15 is written out with ".0" and 0.00001 in full, while 1e16 and 1e-6 take an exponent.
  if (number.point > -5 && number.point <= 16) return positional(std::move(number), ".0");
  if (number.digits.size() > 1) number.digits.insert(1, 1, '.');
  return fmt::format("{}{}e{}", number.sign, number.digits, number.point - 1);
}

}  // namespace velunda::text
