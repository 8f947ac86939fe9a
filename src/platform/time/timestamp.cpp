/*
 * Turns text into calendar readings and instants, and back. Parsing runs a Scanner over the fields
 * in the order in which they are written; from_calendar then refuses what does not exist and
 * counts the seconds from the epoch. Writing goes the other way: calendar() takes the count apart,
 * and the put functions fill a fixed buffer, each returning the place after its last character.
 * from_calendar and calendar() must agree on the leap second, which is kept as second 59 with a
 * billion nanoseconds more.
 */
#include "platform/time/timestamp.hpp"

#include <array>
#include <cstdlib>

namespace velunda {
namespace {

namespace chrono = std::chrono;

constexpr int nanos_per_second = 1'000'000'000;
constexpr const char* out_of_range = "input is out of range";

// Reads from left to right and remembers the first fault, so that a grammar reads as a list of steps.
class Scanner {
 public:
  explicit Scanner(std::string_view text) : rest_(text) {}

  // On a mismatch nothing is consumed and the first allowed character stands in, so a missing
  // digit counts as 0 and the steps after it still run. What they give means nothing until
  // finish() has reported no fault.
  char one_of(std::string_view allowed) {
    if (!next_is(allowed)) {
      if (!fault_) fault_ = rest_.empty() ? "premature end of input" : "input contains invalid characters";
      return allowed.front();
    }
    const char found = rest_.front();
    rest_.remove_prefix(1);
    return found;
  }

  int number(int width) {
    int value = 0;
    while (width-- > 0) value = value * 10 + (one_of(digits) - '0');
    return value;
  }

  int number_after(std::string_view separators) {
    one_of(separators);
    return number(2);
  }

  // Needs one digit and leaves those beyond the width unread: a year of "20260" read with width 4
  // gives 2026, and the "0" then fails as a separator.
  int number_up_to(int width) {
    int value = number(1);
    while (--width > 0 && next_is(digits)) value = value * 10 + number(1);
    return value;
  }

  int short_number_after(std::string_view separators) {
    one_of(separators);
    return number_up_to(2);
  }

  bool next_is(std::string_view allowed) const { return !rest_.empty() && allowed.contains(rest_.front()); }

  int signed_year() {
    const int sign = one_of("+-") == '-' ? -1 : 1;
    return sign * number_up_to(5);
  }

  int fraction_in_nanos() {
    if (!rest_.starts_with('.')) return 0;
    rest_.remove_prefix(1);
    // The weight falls tenfold with each digit: ".12" is 100,000,000 + 20,000,000. After the ninth
    // digit it is 0, so further digits are read but add nothing.
    int weight = nanos_per_second / 10;
    int nanos = number(1) * weight;
    while (next_is(digits)) nanos += number(1) * (weight /= 10);
    return nanos;
  }

  int offset_in_seconds() {
    const char sign = one_of("Zz+-");
    if (sign == 'Z' || sign == 'z') return 0;
    const int hours = number(2);
    const int minutes = number_after(":");
    if (!fault_ && (hours > 23 || minutes > 59)) fault_ = out_of_range;
    // "+05:30" gives 60 * 330 = 19,800 seconds.
    return (sign == '-' ? -60 : 60) * (hours * 60 + minutes);
  }

  Result<> finish() const {
    if (fault_) return fail(fault_);
    if (!rest_.empty()) return fail("trailing input");
    return {};
  }

 private:
  static constexpr std::string_view digits = "0123456789";

  std::string_view rest_;
  const char* fault_ = nullptr;
};

char* put_digits(char* out, int value, int width) {
  for (int at = width - 1; at >= 0; --at, value /= 10) out[at] = static_cast<char>('0' + value % 10);
  return out + width;
}

char* put_part(char* out, char separator, int value, int width = 2) {
  *out = separator;
  return put_digits(out + 1, value, width);
}

char* put_year(char* out, int year) {
  if (year < 0 || year > 9999) *out++ = year < 0 ? '-' : '+';
  return put_digits(out, std::abs(year), std::abs(year) > 9999 ? 5 : 4);
}

// 120,000,000 becomes ".120", 120,000 becomes ".000120" and 1,500 becomes ".000001500".
char* put_fraction(char* out, int nanos) {
  if (nanos == 0) return out;
  if (nanos % 1'000'000 == 0) return put_part(out, '.', nanos / 1'000'000, 3);
  if (nanos % 1'000 == 0) return put_part(out, '.', nanos / 1'000, 6);
  return put_part(out, '.', nanos, 9);
}

char* put_date(char* out, const CalendarTime& time) {
  return put_part(put_part(put_year(out, time.year), '-', time.month), '-', time.day);
}

char* put_time(char* out, const CalendarTime& time) {
  return put_part(put_part(put_digits(out, time.hour, 2), ':', time.minute), ':', time.second);
}

void append_date_time(std::string& out, const CalendarTime& time, std::string_view zone) {
  // The longest text takes 37: a date of 12 with sign and five-digit year, "T", a time of 8, a
  // fraction of 10 and a zone of 6.
  std::array<char, 40> chars;
  char* end = put_date(chars.data(), time);
  *end++ = 'T';
  end = put_fraction(put_time(end, time), time.nanosecond);
  end += zone.copy(end, zone.size());
  out.append(chars.data(), end - chars.data());
}

constexpr bool within(int value, int low, int high) { return value >= low && value <= high; }

// The scanner comes by reference because its steps run while the second argument is built; by the
// time of finish() they are done. Fields that were not scanned keep their defaults, which exist,
// so half a reading can be checked as a whole one.
Result<CalendarTime> existing(const Scanner& scan, const CalendarTime& time) {
  TRY_SYNC(scan.finish());
  TRY_SYNC(Timestamp::from_calendar(time));
  return time;
}

// Braces evaluate their initializers from left to right, which the scanner relies on. Keep the
// fields in the order of the text.
CalendarTime scan_after_year(Scanner& scan, int year) {
  return {.year = year,
          .month = scan.number_after("-"),
          .day = scan.number_after("-"),
          .hour = scan.number_after("Tt "),
          .minute = scan.number_after(":"),
          .second = scan.number_after(":"),
          .nanosecond = scan.fraction_in_nanos()};
}

}  // namespace

Result<CalendarTime> CalendarTime::parse_date(std::string_view text) {
  Scanner scan(text);
  return existing(scan, {.year = scan.next_is("+-") ? scan.signed_year() : scan.number_up_to(4),
                         .month = scan.short_number_after("-"),
                         .day = scan.short_number_after("-")});
}

Result<CalendarTime> CalendarTime::parse_time(std::string_view text) {
  Scanner scan(text);
  return existing(
      scan,
      {.hour = scan.number_up_to(2), .minute = scan.short_number_after(":"), .second = scan.short_number_after(":")});
}

std::string CalendarTime::date_text() const {
  std::array<char, 12> chars;
  return {chars.data(), put_date(chars.data(), *this)};
}

std::string CalendarTime::time_text() const {
  std::array<char, 8> chars;
  return {chars.data(), put_time(chars.data(), *this)};
}

Timestamp Timestamp::now() { return Timestamp() + chrono::system_clock::now().time_since_epoch(); }

Result<Timestamp> Timestamp::from_calendar(const CalendarTime& time) {
  const auto date = chrono::year(time.year) / time.month / time.day;
  // The plain ranges are checked as well as ok(), since chrono's month and day hold small numbers
  // and a large int may not survive the conversion.
  const bool date_exists =
      within(time.year, -32767, 32767) && within(time.month, 1, 12) && within(time.day, 1, 31) && date.ok();
  const bool time_exists = within(time.hour, 0, 23) && within(time.minute, 0, 59) && within(time.second, 0, 60) &&
                           within(time.nanosecond, 0, nanos_per_second - 1);
  if (!date_exists || !time_exists) return fail(out_of_range);

  // 1 only for second 60. 23:59:60.5 is stored as 23:59:59 with 1,500,000,000 nanoseconds, and so
  // sorts after 23:59:59.999 and before the next midnight.
  const int leap = time.second / 60;
  const chrono::seconds seconds = chrono::sys_days(date).time_since_epoch() + chrono::hours(time.hour) +
                                  chrono::minutes(time.minute) + chrono::seconds(time.second - leap);
  return Timestamp(seconds.count(), time.nanosecond + leap * nanos_per_second);
}

Result<Timestamp> Timestamp::parse(std::string_view text) {
  Scanner scan(text);
  const auto local = scan_after_year(scan, scan.number(4));
  const int offset = scan.offset_in_seconds();
  TRY_SYNC(scan.finish());

  auto time = TRY_SYNC(from_calendar(local));
  // 10:00 at +02:00 is 08:00 in UTC. The seconds are changed directly because operator- would
  // carry a leap second over into the next minute.
  time.seconds_ -= offset;
  return time;
}

Result<Timestamp> Timestamp::parse_extended(std::string_view text) {
  Scanner scan(text);
  if (!scan.next_is("+-")) return parse(text);
  const auto time = scan_after_year(scan, scan.signed_year());
  if (scan.offset_in_seconds() != 0) return fail(out_of_range);
  TRY_SYNC(scan.finish());
  return from_calendar(time);
}

CalendarTime Timestamp::calendar() const {
  const chrono::sys_seconds instant{chrono::seconds(seconds_)};
  // Rounding down keeps the time of day positive before 1970: -1 second is 23:59:59 on 1969-12-31.
  const auto midnight = chrono::floor<chrono::days>(instant);
  const chrono::year_month_day date(midnight);
  const auto seconds = static_cast<int>((instant - midnight).count());
  return {.year = static_cast<int>(date.year()),
          .month = static_cast<int>(static_cast<unsigned>(date.month())),
          .day = static_cast<int>(static_cast<unsigned>(date.day())),
          .hour = seconds / 3600,
          .minute = seconds / 60 % 60,
          .second = seconds % 60 + nanos_ / nanos_per_second,
          .nanosecond = nanos_ % nanos_per_second};
}

void Timestamp::append_to(std::string& out) const { append_date_time(out, calendar(), "Z"); }

std::string Timestamp::to_string() const {
  std::string text;
  append_to(text);
  return text;
}

std::string Timestamp::to_rfc3339() const {
  std::string text;
  append_date_time(text, calendar(), "+00:00");
  return text;
}

Timestamp Timestamp::shifted(chrono::seconds seconds, chrono::nanoseconds nanos) const {
  nanos += chrono::nanoseconds(nanos_);
  // Rounding down leaves 0 to 999,999,999 nanoseconds: the epoch less 1 ns is second -1 with
  // 999,999,999.
  const auto carry = chrono::floor<chrono::seconds>(nanos);
  return {seconds_ + (seconds + carry).count(), static_cast<std::int32_t>((nanos - carry).count())};
}

}  // namespace velunda
