#include "platform/time/timestamp.hpp"

#include <gtest/gtest.h>

namespace velunda {
namespace {

using namespace std::chrono_literals;

TEST(Timestamp, ReadsAnyOffsetAndWritesTheFewestDigitsInUtc) {
  for (const auto& [text, written] : std::vector<std::pair<std::string_view, std::string_view>>{
           {"2024-03-01T00:30:00.000+01:00", "2024-02-29T23:30:00Z"},
           {"1969-12-31t23:59:59.5z", "1969-12-31T23:59:59.500Z"},
           {"0000-01-01 00:00:00.0001-00:30", "0000-01-01T00:30:00.000100Z"},
           {"9999-12-31T23:59:59.99999999999999999999Z", "9999-12-31T23:59:59.999999999Z"},
           {"9999-12-31T23:00:00-01:00", "+10000-01-01T00:00:00Z"},
           {"0000-01-01T00:00:00+01:00", "-0001-12-31T23:00:00Z"},
           {"2017-01-01T00:59:60.25+01:00", "2016-12-31T23:59:60.250Z"},
       }) {
    EXPECT_EQ(Timestamp::parse(text).value().to_string(), written);
  }
  for (const auto* text : {"", "2026-03-14", "2026-03-14T10:00:00", "2026-03-14T10:00Z", "2026-3-14T10:00:00Z",
                           "2100-02-29T10:00:00Z", "2026-03-14T24:00:00Z", "2026-03-14T10:00:00.Z",
                           "2026-03-14T10:00:00+0100", "2026-03-14T10:00:00+24:00", "2026-03-14T10:00:00Z "}) {
    EXPECT_FALSE(Timestamp::parse(text)) << text;
  }
}

TEST(Timestamp, ArithmeticCarriesAcrossTheEpochAndOverCenturies) {
  const Timestamp before = Timestamp::from_unix_micros(-1);
  EXPECT_EQ(before.to_rfc3339(), "1969-12-31T23:59:59.999999+00:00");
  EXPECT_EQ(before.unix_millis(), -1);
  EXPECT_EQ(before + 1000ns, Timestamp());
  EXPECT_LT(before - 1ns, before);

  const Timestamp far = Timestamp() + std::chrono::days(146'097 * 10) - 1500ms;
  EXPECT_EQ(far.to_string(), "5969-12-31T23:59:58.500Z");
  EXPECT_EQ(before + (far - before), far);
}

}  // namespace
}  // namespace velunda
