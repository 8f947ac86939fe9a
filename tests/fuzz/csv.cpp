/*
 * Feeds arbitrary bytes to the CSV reader and aborts when a property fails. The input is read as
 * CSV first, and the records that come before a refusal must be equally wide, hold UTF-8 and
 * survive being written and read again. Then the whole input must survive as one quoted field.
 */
#include "platform/text/csv.hpp"

#include <algorithm>

#include "fuzz/target.hpp"
#include "platform/text/text.hpp"

namespace velunda::fuzz {
namespace {

using Records = std::vector<text::CsvReader::Record>;

// As far as the first refusal.
Records read_records(std::string_view file) {
  Records records;
  text::CsvReader reader(file);
  auto next = reader.next();
  for (; next && *next; next = reader.next()) records.push_back(**std::move(next));
  require(next || text::is_utf8(next.error().message), "a refusal is UTF-8");
  return records;
}

// Doubles the quotes inside each field, so a"b is written as "a""b".
std::string to_csv(const Records& records) {
  std::string file;
  for (const auto& record : records) {
    for (const auto& field : record) file += '"' + text::replace_all(field, "\"", "\"\"") + "\",";
    // Turns the record's last comma into its line end. This needs at least one field, which check
    // demands of each record before it writes them.
    file.back() = '\n';
  }
  return file;
}

}  // namespace

void check(std::string_view input) {
  const auto records = read_records(input);
  for (const auto& record : records) {
    require(!record.empty() && record.size() == records.front().size(), "all records are as wide as the first");
    require(std::ranges::all_of(record, text::is_utf8), "fields are UTF-8");
  }
  require(read_records(to_csv(records)) == records, "records read back as they are");

  const Records one_field{{text::to_utf8_lossy(input)}};
  require(read_records(to_csv(one_field)) == one_field, "any text survives quoting");
}

}  // namespace velunda::fuzz
