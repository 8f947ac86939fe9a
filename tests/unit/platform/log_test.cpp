/*
 * Checks the printed form of log events and the choice of level for a target. `printed` starts the
 * logger with a filter and a format, captures standard output while an event is emitted, and turns
 * the logger off again. It swaps the time stamp for a fixed word, so that whole lines can be
 * compared.
 */
#include "platform/log/log.hpp"

#include <limits>

#include <gtest/gtest.h>

#include "platform/log/filter.hpp"
#include "platform/time/timestamp.hpp"

namespace velunda::log {
namespace {

// What `emit` prints, its first time stamp replaced by "NOW".
std::string printed(std::string_view filter, Format format, auto emit) {
  start(filter, format);
  testing::internal::CaptureStdout();
  emit();
  std::string text = testing::internal::GetCapturedStdout();
  start("off", format);
  // The stamp runs from the first 2, which begins the year, to the first Z. `emit` has to print
  // something, since `substr` throws when no 2 is found.
  const std::size_t from = text.find('2');
  const std::size_t size = text.find('Z') + 1 - from;
  EXPECT_TRUE(Timestamp::parse(text.substr(from, size))) << text;
  return text.replace(from, size, "NOW");
}

TEST(Log, APlainEventIsOneLineWhateverItHolds) {
  const auto emit = [] {
    // The argument's own {} is printed as it stands, because only the format string is
    // interpreted. Line breaks, including U+0085 and U+2028, are escaped to keep the event on one
    // line.
    debug("not at this level");
    info({{"id", "a\r\nb"}, {"count", 3}}, "Found {}", "å\n\x1b[0m\u0085\u2028\xff{}");
  };
  EXPECT_EQ(printed("error,velunda_server::log_test=info,other=debug", Format::Plain, emit),
            "NOW  INFO velunda_server::log_test: Found å\\n\\u001b[0m\\u0085\\u2028\uFFFD{} id=a\\r\\nb count=3\n");
}

TEST(Log, JsonLinesKeepTheKindsOfFields) {
  const auto emit = [] {
    warn({{"id", "7"}, {"count", 7}, {"ok", true}, {"rate", std::numeric_limits<double>::infinity()}}, "a\"\n");
  };
  EXPECT_EQ(printed("info", Format::JsonLines, emit),
            R"({"timestamp":"NOW","level":"WARN","fields":{"message":"a\"\n","id":"7","count":7,"ok":true,)"
            R"("rate":"inf"},"target":"velunda_server::log_test"})"
            "\n");
}

TEST(Log, TheMostSpecificRuleHolds) {
  // The path holds two src directories, and the last one counts.
  const std::string tags = target_of("/usr/src/app/src/routes/tags.cpp");
  EXPECT_EQ(tags, "velunda_server::routes::tags");
  EXPECT_EQ(target_of("../../src/main.cpp"), "velunda_server");
  // The longest matching target wins wherever it stands in the list. Whole segments are compared,
  // so tag does not match tags. One unreadable level puts the entire list back to Info, while
  // readable rules that do not cover the target leave it Off.
  for (const auto& [list, level] : std::vector<std::pair<std::string_view, Level>>{
           {"", Level::Info},
           {"WARN", Level::Warn},
           {"debug,routes=loud", Level::Info},
           {"velunda_server::routes=debug, velunda_server=error, warn", Level::Debug},
           {"warn,velunda_server::routes::tag=debug", Level::Warn},
           {"velunda_server::services=debug", Level::Off},
       }) {
    EXPECT_EQ(Filter(list).level_of(tags), level) << list;
  }
}

}  // namespace
}  // namespace velunda::log
