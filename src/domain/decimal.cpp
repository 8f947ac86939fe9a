/*
 * Reads decimal text digit by digit into a 128-bit integer that is held to 96 bits, and writes it
 * back with its places. Whole digits that do not fit are an error, whereas surplus places are
 * rounded away.
 */
#include "domain/decimal.hpp"

#include <algorithm>

namespace velunda::domain {
namespace {

constexpr __uint128_t max_mantissa = (__uint128_t{1} << 96) - 1;
constexpr std::size_t max_scale = 28;
constexpr const char* too_large = "number too large for an exact decimal";

bool all_digits(std::string_view text) {
  return std::ranges::all_of(text, [](char c) { return c >= '0' && c <= '9'; });
}

}  // namespace

Result<Decimal> Decimal::parse(std::string_view text) {
  Decimal number;
  number.negative_ = text.starts_with('-');
  if (number.negative_ || text.starts_with('+')) text.remove_prefix(1);

  const auto whole = text.substr(0, text.find('.'));
  // Without a point, `whole` is all of the text, and the clamp keeps the start within it.
  const auto places = text.substr(std::min(whole.size() + 1, text.size()));
  if (whole.empty() && places.empty()) return fail("no digits found");
  if (!all_digits(whole) || !all_digits(places)) return fail("invalid digit found in string");

  for (const char digit : whole)
    if (!number.push_digit(digit)) return fail(too_large);
  // Stops at 28 places or at the first that no longer fits; `scale` then indexes the first dropped
  // digit.
  auto& scale = number.scale_;
  while (scale < std::min(places.size(), max_scale) && number.push_digit(places[scale])) ++scale;
  if (scale < places.size() && places[scale] >= '5' && !number.round_up()) return fail(too_large);
  return number;
}

bool Decimal::push_digit(char digit) {
  // Cannot overflow, as ten times a 96-bit number fits in 128 bits. A refused digit leaves the
  // mantissa unchanged.
  const auto longer = mantissa_ * 10 + (digit - '0');
  if (longer > max_mantissa) return false;
  mantissa_ = longer;
  return true;
}

bool Decimal::round_up() {
  if (++mantissa_ <= max_mantissa) return true;
  if (scale_ == 0) return false;
  // The mantissa has just reached 2^96, so one place is given up, again with rounding.
  mantissa_ = (mantissa_ + 5) / 10;
  --scale_;
  return true;
}

std::string Decimal::to_string() const {
  // Padding to scale + 1 digits guarantees one before the point: mantissa 5 with scale 2 gives
  // "005", then "0.05".
  auto text = fmt::format("{:0{}}", mantissa_, scale_ + 1);
  if (scale_ > 0) text.insert(text.size() - scale_, 1, '.');
  return negative_ && mantissa_ != 0 ? '-' + text : text;
}

}  // namespace velunda::domain
