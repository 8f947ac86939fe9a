#include "platform/text/text.hpp"

#include <gtest/gtest.h>

#include "platform/text/encoding.hpp"
#include "platform/text/number.hpp"

namespace velunda::text {
namespace {

using namespace std::string_literals;
using Cases = std::vector<std::pair<std::string, std::string>>;

TEST(Text, TrimsUnicodeWhiteSpaceOnly) {
  for (const auto& [text, trimmed] : Cases{{"\u00a0\t a b\u3000\u0085\n", "a b"},
                                           {" \u2028 ", ""},
                                           {"\u200ba\x1f", "\u200ba\x1f"},
                                           {"\v\f\ra\x08\x0e", "a\x08\x0e"},
                                           {" à ", "à"},
                                           {"\xa0 \xa0", "\xa0 \xa0"}}) {
    EXPECT_EQ(trim(text), trimmed);
  }
}

TEST(Text, CountsCharactersAndRepairsBrokenOnes) {
  EXPECT_EQ(char_count("aå€😀"), 4);
  EXPECT_EQ(take_chars("aå€😀", 3), "aå€");
  EXPECT_EQ(take_chars("å", 3), "å");
  for (const auto& [bytes, repaired] :
       Cases{{"å\xf0\x9f\x98", "å\uFFFD"}, {"\xc0\x80z", "\uFFFD\uFFFDz"}, {"\xed\xa0\x80", "\uFFFD\uFFFD\uFFFD"}}) {
    EXPECT_FALSE(is_utf8(bytes));
    EXPECT_EQ(to_utf8_lossy(bytes), repaired);
  }
}

TEST(Text, TellsUtf8WhereverABadByteLies) {
  for (const std::size_t length : {1, 7, 8, 9, 255, 256, 257}) {
    for (std::size_t at = 0; at < length; ++at) {
      std::string text(length, '\x7f');
      EXPECT_TRUE(is_utf8(text));
      text[at] = '\x80';
      EXPECT_FALSE(is_utf8(text)) << length << " " << at;
      text.replace(at, 1, "é");
      EXPECT_TRUE(is_utf8(text)) << length << " " << at;
    }
  }
  EXPECT_TRUE(is_utf8(""));
}

TEST(Text, MapsCaseInFull) {
  EXPECT_EQ(to_lower("ÅI İ ΟΔΟΣ"), "åi i\u0307 οδος");
  EXPECT_EQ(ascii_lower("@AZ[Å"), "@az[Å");
  EXPECT_FALSE(equals_ignore_ascii_case("å", "Å"));
}

TEST(Text, SplitsAndReplacesWithoutLosingEmptyPieces) {
  EXPECT_EQ(split(",a,,", ','), (std::vector<std::string_view>{"", "a", "", ""}));
  EXPECT_EQ(replace_all("aaab", "aa", "aaa"), "aaaab");
  EXPECT_EQ(replace_all("ab", "", "x"), "ab");
}

TEST(Numbers, IntegerRefusalsNameTheirKind) {
  EXPECT_EQ(parse_int<std::uint16_t>("+065535"), 65535);
  EXPECT_EQ(parse_int<std::int8_t>("-128"), -128);
  EXPECT_TRUE(parse_int<unsigned>("-0").error().message.contains("invalid digit"));
  for (const auto& [text, kind] : Cases{{"", "empty"},
                                        {"+", "invalid digit"},
                                        {"+-1", "invalid digit"},
                                        {"++1", "invalid digit"},
                                        {" 1", "invalid digit"},
                                        {"1.0", "invalid digit"},
                                        {"128", "too large"},
                                        {"-129", "too small"}}) {
    EXPECT_TRUE(parse_int<std::int8_t>(text).error().message.contains(kind)) << text;
  }
}

TEST(Numbers, DoublesAreShortestInBothForms) {
  struct Case {
    std::string text, plain, json;
  };
  for (const auto& [text, plain, json] : std::vector<Case>{
           {"+2.50", "2.5", "2.5"},
           {"1.", "1", "1.0"},
           {"-0", "-0", "-0.0"},
           {".00001", "0.00001", "0.00001"},
           {"1.5E-6", "0.0000015", "1.5e-6"},
           {"1e15", "1000000000000000", "1000000000000000.0"},
           {"1e16", "10000000000000000", "1e16"},
           {"1e25", "1" + std::string(25, '0'), "1e25"},
           {"5e-324", "0." + std::string(323, '0') + "5", "5e-324"},
           {"1e-999", "0", "0.0"},
           {"-1e999", "-inf", "null"},
           {"+Infinity", "inf", "null"},
           {"-nAn", "NaN", "null"},
       }) {
    EXPECT_EQ(format_double(parse_double(text).value()), plain);
    EXPECT_EQ(format_json_double(parse_double(text).value()), json);
  }
  for (const auto* text : {"", ".", "+", "+-1", " 1", "1 ", "1e", "0x10", "1_0", "nan(1)", "infinit"}) {
    EXPECT_FALSE(parse_double(text)) << text;
  }
}

TEST(Encoding, Base64IsStrict) {
  for (const auto& [bytes, text] :
       Cases{{"", ""}, {"f", "Zg=="}, {"fo", "Zm8="}, {"foobar", "Zm9vYmFy"}, {"\xfb\xff\xfe\0"s, "+//+AA=="}}) {
    EXPECT_EQ(base64_encode(bytes), text);
    EXPECT_EQ(base64_decode(text), bytes);
  }
  for (const auto* text : {"Zg", "Zg=", "Zh==", "Zm9=", "Z===", "====", "Zg==Zg==", "Zm9v\n", "Zm9v=", "-_-_", "Z"}) {
    EXPECT_FALSE(base64_decode(text)) << text;
  }
  EXPECT_EQ(base64url_encode("\xfb\xff"), "-_8");
  EXPECT_EQ(base64url_decode("-_8"), "\xfb\xff");
  EXPECT_FALSE(base64url_decode("-_8="));
}

TEST(Encoding, HexPercentAndForms) {
  EXPECT_EQ(hex_decode("00fF"), "\0\xff"s);
  EXPECT_FALSE(hex_decode("0g"));
  EXPECT_FALSE(hex_decode("000"));
  EXPECT_EQ(percent_encode("a~ /%å\0"s), "a~%20%2F%25%C3%A5%00");
  EXPECT_EQ(percent_decode("%2541+%zz%c3%A5%4"), "%41+%zzå%4");
  EXPECT_EQ(form_encode({{"a b", "1+1=&"}, {"c", ""}}), "a+b=1%2B1%3D%26&c=");
  EXPECT_EQ(form_decode("a+b=1%2B1=2&&c&=%ff"), (FormPairs{{"a b", "1+1=2"}, {"c", ""}, {"", "\uFFFD"}}));
}

}  // namespace
}  // namespace velunda::text
