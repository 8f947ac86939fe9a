/*
 * Turns loosely typed JSON into datom values, steered by the input type of the target field.
 * `coerce_value` picks one converter by exact name, and each converter either returns a value or a
 * message that quotes what it got. Dates and times borrow the parser of tagged strings, so they
 * obey the same rules as stored values.
 */
#include "domain/coercion.hpp"

#include <limits>

#include "platform/json/value.hpp"
#include "platform/json/write.hpp"
#include "platform/text/number.hpp"

namespace velunda::domain {
namespace {

using json::Value;

std::unexpected<Error> expected(std::string_view wanted, const Value& got) {
  return fail(fmt::format("Expected {}, got {}", wanted, json::to_string(got)));
}

const std::string& text_of(const Value& string) { return string.get_ref<const std::string&>(); }

// Nothing for a float, even 5.0, or for an integer beyond 64 signed bits. The unsigned check comes
// first because `get` would wrap such a number to a negative one.
std::optional<std::int64_t> as_int64(const Value& value) {
  constexpr std::uint64_t largest = std::numeric_limits<std::int64_t>::max();
  if (!value.is_number_integer() || (value.is_number_unsigned() && value.get<std::uint64_t>() > largest))
    return std::nullopt;
  return value.get<std::int64_t>();
}

// A string is taken bare, since writing it as JSON would add quotes and escapes. Other values keep
// their JSON spelling, so true becomes "true".
DatomValue scalar_as_text(const Value& value) {
  return value.is_string() ? DatomValue::string(text_of(value)) : DatomValue::string(json::to_string(value));
}

Result<DatomValue> to_text(const Value& value) {
  if (!value.is_string()) return expected("string for text field", value);
  return scalar_as_text(value);
}

// Integers are tried before doubles, both for numbers and for strings: "42" becomes i:42 and "4.5"
// becomes f:4.5. An unsigned number above the signed range ends up as a double and may lose
// digits.
Result<DatomValue> to_number(const Value& value) {
  if (const auto integer = as_int64(value)) return DatomValue::integer(*integer);
  if (value.is_number()) return DatomValue::floating(value.get<double>());
  if (!value.is_string()) return expected("number", value);

  const auto& digits = text_of(value);
  if (const auto integer = text::parse_int<std::int64_t>(digits)) return DatomValue::integer(*integer);
  if (const auto number = text::parse_double(digits)) return DatomValue::floating(*number);
  return fail(fmt::format("Cannot parse '{}' as number", digits));
}

// Takes 7 and "7", but refuses -1 and 5.0.
Result<DatomValue> to_non_negative_integer(const Value& value) {
  if (const auto integer = as_int64(value); integer && *integer >= 0) return DatomValue::integer(*integer);
  if (!value.is_string()) return expected("non-negative integer", value);

  const auto& digits = text_of(value);
  const auto integer = text::parse_int<std::int64_t>(digits);
  // The sign is looked for in the text, so "-0" is refused although its number is not below zero.
  if (!integer || digits.starts_with('-'))
    return fail(fmt::format("Cannot parse '{}' as non-negative integer", digits));
  return DatomValue::integer(*integer);
}

Result<DatomValue> to_boolean(const Value& value) {
  if (!value.is_boolean()) return expected("boolean for checkbox", value);
  return DatomValue::boolean(value.get<bool>());
}

Result<DatomValue> to_date(const Value& value) {
  if (!value.is_string()) return expected("date string (YYYY-MM-DD)", value);
  // The prefix fixes the kind: whatever the sender's text holds, the result is a Date or an error.
  // The parser's own message is dropped for one that names the expected format.
  if (auto date = DatomValue::from_tagged_string("d:" + text_of(value))) return *std::move(date);
  return fail(fmt::format("Invalid date format: '{}', expected YYYY-MM-DD", text_of(value)));
}

Result<DatomValue> to_time(const Value& value) {
  // A string that does not parse falls through to the same refusal as a value of another type.
  if (value.is_string())
    if (auto time = DatomValue::from_tagged_string("t:" + text_of(value))) return *std::move(time);
  return expected("time string (HH:MM:SS)", value);
}

// The result is a String, not Money, because no currency code is at hand. A string is not checked
// for being an amount.
Result<DatomValue> to_currency(const Value& value) {
  if (!value.is_string() && !value.is_number()) return expected("string or number for currency", value);
  return scalar_as_text(value);
}

}  // namespace

// Null is refused by all the types named here; only an unknown type turns it into a Null value.
Result<DatomValue> coerce_value(const Value& value, std::string_view input_type) {
  if (input_type == "text" || input_type == "textarea" || input_type == "email") return to_text(value);
  if (input_type == "number") return to_number(value);
  if (input_type == "integer") return to_non_negative_integer(value);
  if (input_type == "checkbox") return to_boolean(value);
  if (input_type == "date") return to_date(value);
  if (input_type == "time") return to_time(value);
  if (input_type == "currency") return to_currency(value);

  // Objects and arrays have no sensible text form for a single field.
  if (value.is_structured())
    return fail(fmt::format("Cannot coerce {} to string for field type '{}'", json::to_string(value), input_type));
  return value.is_null() ? DatomValue() : scalar_as_text(value);
}

}  // namespace velunda::domain
