/*
 * Runs CsvReader over in-memory text and compares either the complete list of records or the exact
 * error message. read_all() asks for records until the reader yields an empty one, and TRY_SYNC
 * leaves at the first error, so a faulty file gives no partial list.
 */
#include "platform/text/csv.hpp"

#include <gtest/gtest.h>

namespace velunda::text {
namespace {

using Records = std::vector<CsvReader::Record>;

Result<Records> read_all(std::string_view file) {
  CsvReader reader(file);
  Records records;
  while (true) {
    auto record = TRY_SYNC(reader.next() | or_fail());
    if (!record) return records;
    records.push_back(*std::move(record));
  }
}

TEST(Csv, ReadsQuotingAndEveryLineEnd) {
  const std::pair<std::string_view, Records> cases[] = {
      {"", {}},
      {"\xEF\xBB\xBF\r\n\n", {}},
      {"\xEF\xBB\xBF\"a\",b", {{"a", "b"}}},
      {"a,b\rc,d\r\n\n\re, f \n,", {{"a", "b"}, {"c", "d"}, {"e", " f "}, {"", ""}}},
      {"\"a,\r\n\"\"b\"\"\",\"\"\n", {{"a,\r\n\"b\"", ""}}},
      {"\"\"\n\"\"\"\"", {{""}, {"\""}}},
      {R"(5" nail, "x","a"b"c)", {{R"(5" nail)", R"( "x")", R"(ab"c)"}}},
  };
  for (const auto& [file, records] : cases) EXPECT_EQ(read_all(file), records) << file;
}

TEST(Csv, SaysWhereAFaultyRecordStarts) {
  const std::pair<std::string_view, std::string_view> cases[] = {
      {"a,b\r\n\"1\n2\",3\r\n\r4\n",
       "CSV error: record 2 (line: 5, byte: 15): found record with 1 fields, but the previous record has 2 fields"},
      {"a,b\n1,\uFFFDé\xC3(",
       "CSV parse error: record 1 (line 2, field: 1, byte: 4): invalid utf-8: invalid UTF-8 in field 1 near byte index "
       "5"},
      {"a,b\n1,\"2\"\"\n3,4\n", "CSV error: record 1 (line: 2, byte: 4): unclosed quote in field 1"},
  };
  for (const auto& [file, message] : cases) EXPECT_EQ(read_all(file), fail(std::string(message))) << file;
}

}  // namespace
}  // namespace velunda::text
