/*
 * Takes a CSV upload for one list and writes its rows as entries, either after the present ones or
 * in their place. import_csv settles the list and the mode first, then picks the file out of the
 * multipart body and parses it whole before it opens a transaction, so a malformed file leaves the
 * list as it was. Inside the transaction make_room must come before insert_entries: it locks the
 * list and yields the position for the first new entry.
 */
#include "platform/async/runtime.hpp"
#include "platform/http/multipart.hpp"
#include "platform/text/csv.hpp"
#include "platform/text/text.hpp"
#include "routes/lists/common.hpp"

namespace velunda::routes::lists {
namespace {

using text::CsvReader;

enum class Mode { Replace, Append };
VELUNDA_ENUM(Mode, {Replace, "replace"}, {Append, "append"});

// By column, as the database takes them.
struct Entries {
  // The two vectors run in parallel: the same index in both belongs to one entry, so they must
  // grow together. insert_entries passes them as two arrays, which unnest pairs up again.
  std::vector<std::string> values;
  std::vector<std::string> labels;
};

AppResult<std::string_view> uploaded_file(const http::Multipart& upload) {
  if (!upload.body) return bad_request(fmt::format("Failed to read file: {}", http::multipart_failure));
  http::MultipartReader parts(upload.body->substr(0, small_body_limit), upload.boundary);
  while (true) {
    const auto part = TRY_SYNC(parts.next() | or_invalid("Failed to read upload"));
    if (!part) return bad_request("No file field in upload");
    if (part->name == "file") return part->data | or_invalid("Failed to read file");
  }
}

AppResult<CsvReader::Record> read_header(CsvReader& reader) {
  auto header = reader.next();
  // With no header row to read, an empty record stands in, and find_column then reports the
  // missing 'value' column.
  if (header) return std::move(*header).value_or(CsvReader::Record());
  const bool is_encoding = header.error().kind == text::CsvError::InvalidUtf8;
  return bad_request(fmt::format("{}: {}", is_encoding ? "Invalid CSV" : "CSV parse error", header.error()));
}

AppResult<std::size_t> find_column(const CsvReader::Record& header, std::string_view name) {
  for (std::size_t column = 0; column < header.size(); ++column) {
    // A heading such as " Value " matches "value". If a name occurs twice, the leftmost column
    // wins.
    if (text::equals_ignore_ascii_case(text::trim(header[column]), name)) return column;
  }
  return bad_request(fmt::format("CSV must have a '{}' column", name));
}

AppResult<Entries> read_entries(std::string_view file) {
  CsvReader reader(file);
  const auto header = TRY_SYNC(read_header(reader));
  const auto value_column = TRY_SYNC(find_column(header, "value"));
  const auto label_column = TRY_SYNC(find_column(header, "label"));

  Entries entries;
  while (true) {
    const auto row = TRY_SYNC(reader.next() | or_invalid("CSV parse error"));
    if (!row) return entries;
    const auto value = text::trim((*row)[value_column]);
    const auto label = text::trim((*row)[label_column]);
    // A row is dropped only if both cells are blank after trimming; a value without a label is
    // kept.
    if (value.empty() && label.empty()) continue;
    entries.values.emplace_back(value);
    entries.labels.emplace_back(label);
  }
}

// Gives the position of the first imported entry.
Task<AppResult<std::int64_t>> make_room(pg::Transaction& tx, Uuid list_id, Mode mode) {
  // Imports take turns: overlapping replacements would not see each other's entries, and leave all of them.
  tx.defer("SELECT 1 FROM lists WHERE id = $1 FOR UPDATE", list_id);
  // Read after the lock is requested, so that two appending imports do not start from the same
  // position.
  if (mode == Mode::Append) co_return co_await next_position(tx, list_id);
  TRY(co_await tx.execute("DELETE FROM list_entries WHERE list_id = $1", list_id) | or_internal("Database error"));
  co_return 0;
}

Task<AppResult<std::int64_t>> insert_entries(pg::Transaction& tx, Uuid list_id, const Entries& entries,
                                             std::int64_t first_position) {
  // In Replace mode the old entries are already deleted here, so a file with a header alone leaves
  // the list empty.
  if (entries.values.empty()) co_return 0;
  // The ordinality counts from 1, hence the "- 1": with a first position of 5, three entries land
  // at 5, 6 and 7.
  co_return co_await tx.execute(R"(INSERT INTO list_entries (list_id, value, label, position)
                                   SELECT $1, value, label, $4 + number - 1
                                   FROM unnest($2::text[], $3::text[]) WITH ORDINALITY AS e (value, label, number))",
                                list_id, entries.values, entries.labels, first_position) |
      or_internal("Database error inserting entries");
}

Task<AppResult<Json<ImportCsvResponse>>> import_csv(AppState& state, const AuthenticatedUser& user,
                                                    Path<std::string> id, Query<ImportCsvQuery> query,
                                                    http::Multipart upload) {
  const auto list_id = TRY(parse_list_id(*id));
  const auto list = TRY(co_await require_mutable_list(state, user, list_id));
  const auto mode =
      TRY(from_word<Mode>(query->mode.value_or("replace")) | or_bad_request("Mode must be 'replace' or 'append'"));
  const auto file = TRY(uploaded_file(upload));
  // The lambda holds only a view of the uploaded bytes, so the upload must outlive the parsing;
  // awaiting it here ensures that. The entries themselves are copies.
  const auto entries = TRY(co_await async::computing([file] { return read_entries(file); }));

  auto tx = TRY(co_await begin_in_workspace(state, list.workspace_id));
  const auto first_position = TRY(co_await make_room(tx, list.id, mode));
  const auto imported = TRY(co_await insert_entries(tx, list.id, entries, first_position));
  TRY(co_await tx.commit() | or_internal("Failed to commit transaction"));
  co_return Json{ImportCsvResponse{imported}};
}

}  // namespace

http::Router import_routes() { return http::Router().post("/api/lists/:id/import-csv", import_csv); }

}  // namespace velunda::routes::lists
