/*
 * Checks how a submitted JSON value becomes a tagged value for a field's input type. Each case is
 * parsed, passed to coerce_value() and compared with either the tagged text or the error message,
 * so both results share one column.
 */
#include "domain/coercion.hpp"

#include <gtest/gtest.h>

#include "platform/json/value.hpp"

namespace velunda::domain {
namespace {

struct Case {
  std::string_view input_type;
  std::string_view sent;
  std::string_view outcome;  // the tagged text, or the refusal
};

// The spelling of a JSON number matters: -3 is an integer and 3.0 a float, and
// 18446744073709551615, too great for a signed 64-bit integer, becomes a float too. An integer
// field refuses even 2.0. Input types are case-sensitive, so "Text" does not get the rule of
// "text": its null gives n: instead of an error. The last rows keep a scalar's JSON text and
// refuse an array.
TEST(Coercion, FollowsTheInputType) {
  const Case cases[] = {
      {"text", R"("i:5")", "s:i:5"},
      {"email", "null", "Expected string for text field, got null"},
      {"textarea", R"({"k": [2.0]})", R"(Expected string for text field, got {"k":[2.0]})"},
      {"number", "-3", "i:-3"},
      {"number", "3.0", "f:3"},
      {"number", "1e-7", "f:0.0000001"},
      {"number", "9223372036854775807", "i:9223372036854775807"},
      {"number", "18446744073709551615", "f:18446744073709552000"},
      {"number", R"("+007")", "i:7"},
      {"number", R"(".5")", "f:0.5"},
      {"number", R"("nan")", "f:NaN"},
      {"number", R"(" 1")", "Cannot parse ' 1' as number"},
      {"number", "true", "Expected number, got true"},
      {"integer", "0", "i:0"},
      {"integer", R"("+9223372036854775807")", "i:9223372036854775807"},
      {"integer", R"("9223372036854775808")", "Cannot parse '9223372036854775808' as non-negative integer"},
      {"integer", "9223372036854775808", "Expected non-negative integer, got 9223372036854775808"},
      {"integer", R"("-0")", "Cannot parse '-0' as non-negative integer"},
      {"integer", "-1", "Expected non-negative integer, got -1"},
      {"integer", "2.0", "Expected non-negative integer, got 2.0"},
      {"checkbox", "false", "b:false"},
      {"checkbox", R"("true")", R"(Expected boolean for checkbox, got "true")"},
      {"date", R"("2024-2-29")", "d:2024-02-29"},
      {"date", R"("2024-02-30")", "Invalid date format: '2024-02-30', expected YYYY-MM-DD"},
      {"date", "20240229", "Expected date string (YYYY-MM-DD), got 20240229"},
      {"time", R"("9:05:00")", "t:09:05:00"},
      {"time", R"("noon")", R"(Expected time string (HH:MM:SS), got "noon")"},
      {"time", "12", "Expected time string (HH:MM:SS), got 12"},
      {"currency", "12.50", "s:12.5"},
      {"currency", R"("")", "s:"},
      {"currency", "true", "Expected string or number for currency, got true"},
      {"Text", "null", "n:"},
      {"", "true", "s:true"},
      {"select", "3.0", "s:3.0"},
      {"select", "[1]", "Cannot coerce [1] to string for field type 'select'"},
  };
  for (const auto& [input_type, sent, outcome] : cases) {
    // The sent column is JSON source, so a case with inner quotes is a string, and one without is
    // a number, a literal, an object or an array.
    const auto value = coerce_value(json::parse(sent).value(), input_type);
    EXPECT_EQ(value ? value->to_tagged_string() : value.error().message, outcome) << input_type << ' ' << sent;
  }
}

}  // namespace
}  // namespace velunda::domain
