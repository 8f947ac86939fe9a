/*
 * Pins the text forms of datoms and the file paths made from ids. Tagged text goes through
 * DatomValue and back, once for values that fit their tag and once for those that do not. JSON
 * datoms are given transaction metadata and converted both ways, and the path generators are
 * checked for their pattern and for the ids they refuse.
 */
#include <gmock/gmock.h>

#include "domain/json_datom.hpp"
#include "domain/strip.hpp"
#include "platform/json/write.hpp"

namespace velunda::domain {
namespace {

using Cases = std::vector<std::pair<std::string, std::string>>;
using testing::MatchesRegex;
using testing::StartsWith;

// nested(2) is j:[[]]. Depth 128 is expected to be read and 129 refused, and 100'000 must end in
// an error as well, not in a stack overflow.
std::string nested(std::size_t depth) { return "j:" + std::string(depth, '[') + std::string(depth, ']'); }

TEST(DatomValues, AreWrittenInACanonicalFormThatReadsBack) {
  // Each pair is the text sent and the text stored. Text without a known tag gets s:, except a
  // bare n; S:x counts as untagged. Decimals round to what fits: with one decimal,
  // 7922816251426433759354395033.55 would need the digits 79228162514264337593543950336, one above
  // the greatest accepted, so both decimals go and the end 33.55 becomes 34. Datetimes move to
  // UTC, so 23:00-01:00 on the last day of 9999 falls in year 10000, written with a plus sign. In
  // JSON, the last of two equal keys wins.
  for (const auto& [sent, stored] : Cases{
           {"", "s:"},
           {"hello", "s:hello"},
           {"s:a:b", "s:a:b"},
           {"S:x", "s:S:x"},
           {":x", "s::x"},
           {"n", "n:"},
           {"n:x", "s:n:x"},
           {"o:", "o:"},
           {"e:a:b", "e:a:b"},
           {"b:false", "b:false"},
           {"i:+007", "i:7"},
           {"i:-9223372036854775808", "i:-9223372036854775808"},
           {"f:2.5e3", "f:2500"},
           {"f:1e25", "f:1" + std::string(25, '0')},
           {"f:1.5e-7", "f:0.00000015"},
           {"f:nan", "f:NaN"},
           {"f:-1e400", "f:-inf"},
           {"f:-0", "f:-0"},
           {"dec:+001.50", "dec:1.50"},
           {"dec:-.05", "dec:-0.05"},
           {"dec:-0.00", "dec:0.00"},
           {"dec:79228162514264337593543950335", "dec:79228162514264337593543950335"},
           {"dec:0.12345678901234567890123456785", "dec:0.1234567890123456789012345679"},
           {"dec:99.999999999999999999999999999", "dec:100.00000000000000000000000000"},
           {"dec:7922816251426433759354395033.55", "dec:7922816251426433759354395034"},
           {"m::5", "m::5"},
           {"m:EUR:+1.50", "m:EUR:1.50"},
           {"d:2024-2-29", "d:2024-02-29"},
           {"d:-1-01-01", "d:-0001-01-01"},
           {"d:+12345-01-01", "d:+12345-01-01"},
           {"t:9:05:00", "t:09:05:00"},
           {"dt:2026-01-15T16:30:00.5+02:00", "dt:2026-01-15T14:30:00.500+00:00"},
           {"dt:9999-12-31T23:59:59.123456789Z", "dt:9999-12-31T23:59:59.123456789+00:00"},
           {"dt:9999-12-31T23:00:00-01:00", "dt:+10000-01-01T00:00:00+00:00"},
           {"u:{6FA459EA-EE8A-3CA4-894E-DB77E160355E}", "u:6fa459ea-ee8a-3ca4-894e-db77e160355e"},
           {R"(j:{ "b": 0, "a": [1e2, 1e21, null], "b": 18446744073709551615 })",
            R"(j:{"a":[100.0,1e21,null],"b":18446744073709551615})"},
           {nested(128), nested(128)},
       }) {
    const auto value = DatomValue::from_tagged_string(sent).value();
    EXPECT_EQ(value.to_tagged_string(), stored);
    // One case is NaN, so equality must hold between two NaN values, unlike for plain doubles.
    EXPECT_EQ(DatomValue::from_tagged_string(stored).value(), value) << stored;
  }
}

TEST(DatomValues, ThatDoNotFitTheirTagAreRefusedAndSavedAsText) {
  // The decimal ending in 335.5 would round to one ending in 336, which is past the limit, so it
  // is refused instead of shortened.
  for (const auto& [sent, message] : Cases{
           {"b:True", "Invalid tag format: Invalid boolean value: True"},
           {"i:9223372036854775808", "Failed to parse integer: "},
           {"f: 1", "Failed to parse float: "},
           {"dec:.", "Failed to parse decimal: "},
           {"dec:1e3", "Failed to parse decimal: "},
           {"dec:79228162514264337593543950336", "Failed to parse decimal: "},
           {"dec:79228162514264337593543950335.5", "Failed to parse decimal: "},
           {"u:7", "Failed to parse UUID: "},
           {"d:2026-02-29", "Failed to parse date: "},
           {"t:12:30", "Failed to parse time: "},
           {"t:12:30:45.1", "Failed to parse time: "},
           {"dt:2026-01-15T14:30:00", "Failed to parse datetime: "},
           {"j:", "Failed to parse JSON: "},
           {nested(129), "Failed to parse JSON: "},
           {nested(100'000), "Failed to parse JSON: "},
           {"e:", "Failed to parse entity ID: Empty entity ID"},
           {"m:EUR", "Invalid money format: Expected format 'currency:amount', got: EUR"},
           {"m:EUR:1:2", "Invalid money format: Invalid amount: 1:2"},
       }) {
    const auto value = DatomValue::from_tagged_string(sent);
    ASSERT_FALSE(value) << sent;
    EXPECT_THAT(format_as(value.error()), StartsWith(message));
    // This conversion does not fail on such input: it keeps the whole text, tag included, as a
    // text value.
    EXPECT_EQ(json_datom_to_datom({.v = sent}).v.as_string(), sent);
  }
}

TEST(JsonDatoms, GainOneSetOfMetadataForEachTransaction) {
  std::vector<JsonDatom> datoms{
      {"x", "A", "i:01", false, "t2"}, {"y", "A", "n", true, "t1"}, {"z", "", "", true, "t2"}};
  append_tx_metadata(datoms, "id", "a:b@example.com");
  const auto answered = datoms_to_json_datoms(json_datoms_to_datoms(datoms));

  // Three datoms, and three of metadata for each transaction in order of first appearance: 3 to 5
  // belong to t2, 6 to 8 to t1.
  ASSERT_EQ(answered.size(), 9U);
  EXPECT_EQ(json::to_string(answered[0]), R"({"e":"x","a":"A","v":"i:1","op":false,"tx":"t2"})");
  EXPECT_EQ(answered[3], (JsonDatom{"t2", "tx/user_id", "s:id", true, "t2"}));
  EXPECT_EQ(answered[7], (JsonDatom{"t1", "tx/email", "s:a:b@example.com", true, "t1"}));
  EXPECT_EQ(answered[8].a, "tx/timestamp");
  // The clock sets the timestamp, so only its shape is checked. It is held as text (s:), not as
  // dt:.
  EXPECT_THAT(answered[8].v, MatchesRegex(R"(s:[0-9-]{10}T[0-9:.]+\+00:00)"));
}

TEST(StripPaths, AreMadeOfSafeIdsOnly) {
  EXPECT_THAT(generate_plan_path("plan_01-A").value(), MatchesRegex(R"(plans/plan_01-A/strip_[0-9]{8}_[0-9]{6}\.txt)"));
  EXPECT_THAT(generate_fill_path("p", "f").value(), StartsWith("fills/p/f/strip_"));
  // Both ids are bad here, and the empty one is what gets reported.
  EXPECT_EQ(generate_fill_path("", "..").error().message, "Strip ID cannot be empty");
  // The message shows the offending character. A newline, a quote and a no-break space appear
  // escaped, while é appears as itself.
  for (const auto& [id, shown] : Cases{{"a/b", "'/'"},
                                       {"..", "'.'"},
                                       {"a b", "' '"},
                                       {"é", "'é'"},
                                       {"a\n", R"('\n')"},
                                       {"'", R"('\'')"},
                                       {"\u00a0", R"('\u{a0}')"}})
    EXPECT_EQ(generate_fill_path("p", id).error().message, "Strip ID contains invalid character: " + shown);
}

}  // namespace
}  // namespace velunda::domain
