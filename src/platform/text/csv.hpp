#pragma once

#include <optional>
#include <string>
#include <string_view>
#include <vector>

#include "platform/result.hpp"

namespace velunda::text {

struct CsvError {
  enum Kind { UnclosedQuote, UnequalLength, InvalidUtf8 };

  Kind kind;
  std::string message;  // names the record (from 0), and the line (from 1) and byte (from 0) at which it starts
};

inline const std::string& format_as(const CsvError& error) { return error.message; }

// Reads comma-separated records with the quoting of RFC 4180, in linear time. A line ends at LF, CR or CRLF; empty
// lines and a leading byte-order mark are skipped, and nothing is trimmed. A quote opens only at the start of a field,
// and whatever follows the closing one belongs to the field as it stands.
class CsvReader {
 public:
  using Record = std::vector<std::string>;

  // `file` must outlive the reader.
  explicit CsvReader(std::string_view file);

  // Nothing after the last record. Every record given is UTF-8 and has as many fields as the first.
  Result<std::optional<Record>, CsvError> next();

 private:
  struct Position {
    std::size_t record = 0;
    std::size_t line = 1;
    std::size_t byte = 0;
  };

  bool take(std::string_view expected);
  std::string_view take_until(std::string_view stops);
  std::optional<std::string> take_field();
  Result<void, CsvError> check(const Record& record) const;
  void find_record_start();

  std::string_view file_;
  std::string_view rest_;
  Position start_;  // of the record being read
  std::optional<std::size_t> width_;
};

}  // namespace velunda::text
