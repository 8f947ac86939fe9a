#pragma once

#include <chrono>
#include <compare>
#include <cstdint>
#include <string>
#include <string_view>

#include "platform/result.hpp"

namespace velunda {

// A reading of the Gregorian calendar and the clock, in UTC.
struct CalendarTime {
  int year = 1970;
  int month = 1;
  int day = 1;
  int hour = 0;
  int minute = 0;
  int second = 0;  // 60 in a leap second
  int nanosecond = 0;

  bool operator==(const CalendarTime&) const = default;

  // "%Y-%m-%d" and "%H:%M:%S"; leading zeros are optional. The other half of the reading keeps its default.
  static Result<CalendarTime> parse_date(std::string_view text);
  static Result<CalendarTime> parse_time(std::string_view text);

  // "2026-03-14", with a sign before a year outside 0 to 9999, and "10:00:00".
  std::string date_text() const;
  std::string time_text() const;
};

// An instant, exact to the nanosecond, in the years -32767 to 32767. The default is the Unix epoch.
class Timestamp {
 public:
  constexpr Timestamp() = default;

  static Timestamp now();
  static Timestamp from_unix_micros(std::int64_t micros) { return Timestamp() + std::chrono::microseconds(micros); }

  // Refuses a day or a time of day that does not exist.
  static Result<Timestamp> from_calendar(const CalendarTime& time);

  // RFC 3339 with any offset. Digits below the nanosecond are dropped.
  static Result<Timestamp> parse(std::string_view text);

  // The same, and also the signed years in UTC that an offset can lead to, so that all that is written reads back.
  static Result<Timestamp> parse_extended(std::string_view text);

  // All three round towards the past.
  std::int64_t unix_seconds() const { return seconds_; }
  std::int64_t unix_millis() const { return seconds_ * 1'000 + nanos_ / 1'000'000; }
  std::int64_t unix_micros() const { return seconds_ * 1'000'000 + nanos_ / 1'000; }

  CalendarTime calendar() const;

  // "2026-03-14T10:00:00.120Z", with the fewest of 0, 3, 6 or 9 fraction digits that are exact.
  std::string to_string() const;
  void append_to(std::string& out) const;

  // The same with "+00:00" in place of "Z".
  std::string to_rfc3339() const;

  template <class Rep, class Period>
  Timestamp operator+(std::chrono::duration<Rep, Period> span) const {
    const auto whole = std::chrono::duration_cast<std::chrono::seconds>(span);
    return shifted(whole, std::chrono::duration_cast<std::chrono::nanoseconds>(span - whole));
  }

  template <class Rep, class Period>
  Timestamp operator-(std::chrono::duration<Rep, Period> span) const {
    return *this + -span;
  }

  // In microseconds, since nanoseconds would span only 292 years.
  std::chrono::microseconds operator-(const Timestamp& earlier) const {
    return std::chrono::microseconds(unix_micros() - earlier.unix_micros());
  }

  auto operator<=>(const Timestamp&) const = default;

 private:
  constexpr Timestamp(std::int64_t seconds, std::int32_t nanos) : seconds_(seconds), nanos_(nanos) {}

  Timestamp shifted(std::chrono::seconds seconds, std::chrono::nanoseconds nanos) const;

  std::int64_t seconds_ = 0;
  std::int32_t nanos_ = 0;  // a leap second is the second before it, with 1e9 more
};

inline std::string format_as(const Timestamp& time) { return time.to_string(); }

}  // namespace velunda
