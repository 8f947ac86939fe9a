/*
 * Cuts CSV text into records by shortening `rest_`, the part of `file_` not yet read. A call of
 * `next` skips line ends, notes where the record starts, gathers fields for as long as a comma
 * follows, and checks the record before handing it out. Only a record that passes sets the width
 * and raises the record number, so a message still describes the record being read.
 */
#include "platform/text/csv.hpp"

#include <algorithm>

#include "platform/text/text.hpp"

namespace velunda::text {
namespace {

constexpr std::string_view byte_order_mark = "\xEF\xBB\xBF";
constexpr std::string_view quote = "\"";

std::size_t count_line_ends(std::string_view text) {
  std::size_t count = 0;
  char previous = 0;
  for (const char c : text) {
    // CRLF counts once, at its CR.
    if (c == '\r' || (c == '\n' && previous != '\r')) ++count;
    previous = c;
  }
  return count;
}

// The index of the first broken character, counted in the field after its quoting is undone, not
// in the file.
std::size_t valid_prefix_length(std::string_view bytes) {
  std::size_t length = 0;
  while (!bytes.empty()) {
    const auto character = take_chars(bytes, 1);
    if (!is_utf8(character)) break;
    length += character.size();
    bytes.remove_prefix(character.size());
  }
  return length;
}

std::unexpected<CsvError> refuse(CsvError::Kind kind, std::string message) {
  return std::unexpected(CsvError{kind, std::move(message)});
}

}  // namespace

// `file_` keeps the mark, so offsets count it: a first record right behind it starts at byte 3.
CsvReader::CsvReader(std::string_view file) : file_(file), rest_(file) { take(byte_order_mark); }

Result<std::optional<CsvReader::Record>, CsvError> CsvReader::next() {
  find_record_start();
  if (rest_.empty()) return std::nullopt;

  Record record;
  do {
    // Runs again after a comma, so "a," gives two fields, the second one empty.
    auto field = take_field();
    if (!field) {
      return refuse(CsvError::UnclosedQuote,
                    fmt::format("CSV error: record {} (line: {}, byte: {}): unclosed quote in field {}", start_.record,
                                start_.line, start_.byte, record.size()));
    }
    record.push_back(*std::move(field));
  } while (take(","));

  TRY_SYNC(check(record));
  width_ = record.size();
  ++start_.record;
  return record;
}

void CsvReader::find_record_start() {
  while (take("\r") || take("\n")) {
  }
  const auto byte = file_.size() - rest_.size();
  // Counts over the raw text since the last start, so line ends within quotes count too. The loop
  // above has taken both halves of a CRLF, so no slice begins between them.
  start_.line += count_line_ends(file_.substr(start_.byte, byte - start_.byte));
  start_.byte = byte;
}

// Nothing if the file ends within quotes.
std::optional<std::string> CsvReader::take_field() {
  std::string field;
  for (bool quoted = take(quote); quoted;) {
    field += take_until(quote);
    if (!take(quote)) return std::nullopt;
    // A quote right behind a closing one stands for a quote and reopens the field: "a""b"c is read
    // as a"b and then c, which the unquoted rest adds.
    quoted = take(quote);
    if (quoted) field += quote;
  }
  field += take_until(",\r\n");
  return field;
}

Result<void, CsvError> CsvReader::check(const Record& record) const {
  using fmt::arg;
  if (width_ && record.size() != *width_) {
    return refuse(CsvError::UnequalLength,
                  fmt::format("CSV error: record {} (line: {}, byte: {}): found record with {} fields, but the "
                              "previous record has {} fields",
                              start_.record, start_.line, start_.byte, record.size(), *width_));
  }
  const auto broken = std::ranges::find_if_not(record, is_utf8);
  if (broken == record.end()) return ok;
  return refuse(CsvError::InvalidUtf8,
                fmt::format("CSV parse error: record {record} (line {line}, field: {field}, byte: {byte}): "
                            "invalid utf-8: invalid UTF-8 in field {field} near byte index {index}",
                            arg("record", start_.record), arg("line", start_.line), arg("byte", start_.byte),
                            arg("field", broken - record.begin()), arg("index", valid_prefix_length(*broken))));
}

bool CsvReader::take(std::string_view expected) {
  const bool found = rest_.starts_with(expected);
  if (found) rest_.remove_prefix(expected.size());
  return found;
}

std::string_view CsvReader::take_until(std::string_view stops) {
  const auto taken = rest_.substr(0, rest_.find_first_of(stops));
  rest_.remove_prefix(taken.size());
  return taken;
}

}  // namespace velunda::text
