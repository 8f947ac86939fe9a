#pragma once

#include <string>
#include <string_view>

#include "platform/result.hpp"

namespace velunda::domain {

// An exact number that remembers its places: a mantissa of 96 bits, a sign, and a scale of 0 to 28.
class Decimal {
 public:
  // An optional sign, then digits with an optional point. Places that do not fit are rounded half away from zero.
  static Result<Decimal> parse(std::string_view text);

  // "-1.50": never an exponent, and no sign before zero.
  std::string to_string() const;

 private:
  bool push_digit(char digit);
  bool round_up();

  __uint128_t mantissa_ = 0;
  std::size_t scale_ = 0;
  bool negative_ = false;
};

}  // namespace velunda::domain
