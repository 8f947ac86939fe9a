/*
 * Parses arbitrary text as a tagged value. A refusal must return the input untouched; an accepted
 * value must have a canonical text that parses to the same value, with extra checks for strings
 * and integers.
 */
#include "domain/datom_value.hpp"
#include "fuzz/target.hpp"
#include "platform/text/number.hpp"
#include "platform/text/text.hpp"

namespace velunda::fuzz {

void check(std::string_view input) {
  using domain::DatomValue;

  const auto value = DatomValue::from_tagged_string(std::string(input));
  if (!value) {
    require(value.error().text == input, "a refusal hands the whole text back");
    require(!text::is_utf8(input) || text::is_utf8(format_as(value.error())), "a refusal cuts no character");
    return;
  }

  const auto& canonical = value->to_tagged_string();
  require(DatomValue::from_tagged_string(canonical) == *value, "the canonical text reads back as it is");
  require(!text::is_utf8(input) || text::is_utf8(canonical), "UTF-8 stays UTF-8");
  // Both "s:abc" and an untagged "abc" that is read as a string must hold "abc".
  if (const auto string = value->as_string())
    require(*string == input.substr(input.starts_with("s:") ? 2 : 0), "a string is kept whole");
  if (value->kind() == DatomValue::Integer) {
    const auto number = text::parse_int<std::int64_t>(value->payload());
    // Builds a fresh value from the parsed number and compares it with the one that was read.
    require(number && DatomValue::integer(*number) == *value, "an integer has one spelling");
  }
}

}  // namespace velunda::fuzz
