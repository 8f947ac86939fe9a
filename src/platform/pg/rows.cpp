/*
 * Answers questions about a libpq result and fetches its raw cells for decoding. The select calls
 * come first and fill columns_ with result indexes; cell then looks up values by those indexes in
 * the current row. Trouble in either phase ends in fail, which keeps the first message alone.
 */
#include "platform/pg/rows.hpp"

#include <charconv>

#include <libpq-fe.h>

namespace velunda::pg {

void Rows::Clear::operator()(pg_result* result) const { PQclear(result); }

int Rows::size() const { return PQntuples(native()); }

std::int64_t Rows::affected() const {
  const std::string_view digits = PQcmdTuples(native());
  // Stays 0 when libpq gives an empty string, as it does for commands that count no rows.
  std::int64_t count = 0;
  std::from_chars(digits.begin(), digits.end(), count);
  return count;
}

std::string_view Rows::command_tag() const { return PQcmdStatus(native()); }

namespace detail {

void RowReader::select_next() {
  const auto index = static_cast<int>(columns_.size());
  if (index < PQnfields(result_)) return add_column(index);
  fail(fmt::format("no column found at index {}", index));
}

void RowReader::select(std::string_view name, bool required) {
  for (int index = 0; index < PQnfields(result_); ++index)
    if (PQfname(result_, index) == name) return add_column(index);
  if (required) fail(fmt::format("no column found for name: {}", name));
  // The placeholder keeps columns_ in step with the reads that follow; read skips it and leaves
  // the member as it was.
  columns_.push_back({absent, Oid::Inferred});
}

void RowReader::add_column(int index) { columns_.push_back({index, Oid{PQftype(result_, index)}}); }

Cell RowReader::cell(const Column& column) const {
  const auto length = PQgetlength(result_, row_, column.index);
  // An empty value and a null both have length 0, so nullness is asked about just then.
  if (length == 0 && PQgetisnull(result_, row_, column.index) != 0) return {column.type, std::nullopt};
  return {column.type, std::string_view(PQgetvalue(result_, row_, column.index), length)};
}

void RowReader::reject(const Column& column, std::string_view enum_name) {
  const auto value = cell(column);
  std::string reason = "unexpected null";
  if (value.bytes) {
    const auto word = enum_name.empty() ? std::nullopt : read_text(value);
    reason = word ? fmt::format("invalid value {:?} for enum {}", *word, enum_name)
                  : fmt::format("its value, of type OID {}, does not fit", std::to_underlying(column.type));
  }
  fail(fmt::format("error occurred while decoding column \"{}\": {}", PQfname(result_, column.index), reason));
}

void RowReader::fail(std::string message) {
  if (status_) status_ = std::unexpected(Error{std::move(message)});
}

}  // namespace detail
}  // namespace velunda::pg
