/*
 * Exercises the list routes from creation to CSV import, and compares both the replies and the
 * stored rows. The fixture's helpers make lists and entries as the member and hand back their URL
 * paths, which later calls extend. Writes that must be refused are sent as one batch by
 * every_write(), so one expectation covers them all. Import tests pin down which input is accepted
 * and that a refused file leaves the entries as they were.
 */
#include <future>

#include "support/api.hpp"

namespace velunda::test {
namespace {

using Row = Connection::Row;

// 2 MiB. A name or file of this length goes over the limit together with the JSON or multipart
// text around it.
constexpr std::size_t body_limit = 2'097'152;
// Well formed, so it passes the ID check and fails at the lookup, unlike the malformed 7 used
// elsewhere.
const std::string unknown_id = "00000000-0000-4000-8000-000000000000";

// A list goes by its path.
class Lists : public ApiTest {
 protected:
  // Leaves the status unchecked for tests that expect a refusal, while create() demands a 200.
  Reply try_create(const std::string& name) {
    return member.post("/api/lists", {{"workspaceId", workspace}, {"name", name}});
  }

  std::string create(const std::string& name) { return path_of(try_create(name)); }

  static std::string path_of(const Reply& created) {
    return "/api/lists/" + created.expect(200).json()["id"].get<std::string>();
  }

  // The label is fixed, so expected rows made through here end in ":L".
  std::string add_entry(const std::string& list, const std::string& value) {
    const auto entry = member.post(list + "/entries", {{"value", value}, {"label", "L"}}).expect(200).json();
    return list + "/entries/" + entry["id"].get<std::string>();
  }

  // An empty query leaves the mode out, which means replace.
  Reply import(const std::string& list, const std::string& file, const std::string& query = "") {
    return member.upload(list + "/import-csv" + query, {{"file", file}});
  }

  Json listing(const std::string& query = "") {
    return member.get("/api/lists?workspaceId=" + workspace + query).expect(200).json();
  }

  Row names(const std::string& query) {
    Row found;
    // The page is a variable of the loop because its items are references into it. Iterating over
    // a temporary would leave them dangling.
    for (const auto page = listing(query); const auto& item : page["items"]) found.push_back(item["name"]);
    return found;
  }

  // Each as "position:value:label".
  Row entries(const std::string& list) {
    Row found;
    for (const auto& entry : member.get(list + "/entries").expect(200).json()) {
      found.push_back(entry["position"].dump() + ":" + entry["value"].get<std::string>() + ":" +
                      entry["label"].get<std::string>());
    }
    return found;
  }

  // The bodies are empty or invalid and the entry is unknown on purpose. The error about the list
  // must come back all the same, which shows that the list is checked before the entry, the values
  // and the import mode.
  static std::vector<Reply> every_write(const Client& client, const std::string& list) {
    const auto entry = list + "/entries/" + unknown_id;
    return {client.put(list, Json::object()),
            client.post(list + "/archive"),
            client.post(list + "/entries", {{"value", ""}, {"label", ""}}),
            client.put(entry, Json::object()),
            client.del(entry),
            client.upload(list + "/import-csv?mode=other", {{"file", "value,label"}})};
  }
};

TEST_F(Lists, AreCreatedChangedAndArchivedByAnyMember) {
  const auto list = path_of(
      member.post("/api/lists", {{"workspaceId", workspace}, {"name", "\u00a0Colours "}, {"description", " d "}}));
  // Reads the stored text, since trimming differs by field: the name loses its spaces, even the
  // no-break one, and the description keeps them.
  const auto stored = [&] { return db.value("SELECT name || '|' || description FROM lists"); };
  EXPECT_EQ(stored(), "Colours| d ");

  const auto changed_at = db.value("SELECT updated_at FROM lists");
  // A null counts as a missing field. With nothing to change, the row is not written and its
  // timestamp stays.
  member.put(list, {{"name", nullptr}}).expect(200).expect_body("null");
  EXPECT_EQ(db.value("SELECT updated_at FROM lists"), changed_at);

  member.post(list + "/archive").expect(200).expect_body("null");
  member.post(list + "/archive").expect_error(404, "List not found or already archived");
  EXPECT_EQ(listing(), Json({{"items", Json::array()}, {"totalCount", 0}, {"limit", 20}, {"offset", 0}}));

  // Archiving hides a list from the listing but does not stop a change to it.
  member.put(list, {{"name", " Hues"}}).expect(200);
  EXPECT_EQ(stored(), "Hues| d ");
  // Unlike null, an empty string is a value and replaces the old description.
  member.put(list, {{"description", ""}}).expect(200);
  EXPECT_EQ(stored(), "Hues|");
}

TEST_F(Lists, RefuseBadNames) {
  // An archived list still occupies its name. Names that differ in case do not clash, so "colours"
  // can be created beside it.
  member.post(create("Colours") + "/archive").expect(200);
  const auto other = create("colours");
  // The name is trimmed before it is compared, and the message quotes the trimmed form.
  try_create(" Colours").expect_error(400, "A list named 'Colours' already exists");
  try_create(" ").expect_error(400, "List name cannot be empty");
  try_create(std::string(body_limit, 'x')).expect(413);
  member.put(other, {{"name", "Colours"}}).expect_error(400, "A list with that name already exists");
  member.put(other, {{"name", " "}}).expect_error(400, "List name cannot be empty");
}

TEST_F(Lists, AreListedInPages) {
  const auto first = create("b");
  create("c");
  create("a");
  add_entry(first, "1");
  add_entry(first, "2");
  // Makes b the oldest, although it was created moments ago like the others.
  db.exec("UPDATE lists SET created_at = '2026-03-10 14:05:09.120Z' WHERE name = 'b'");

  // Both parameters are matched with their case, so these two count as absent. The order falls
  // back to name, descending.
  EXPECT_EQ(names("&sortBy=createdat&sortOrder=ASC"), (Row{"c", "b", "a"}));
  EXPECT_EQ(names("&sortBy=createdAt&sortOrder=asc"), (Row{"b", "c", "a"}));
  // List b was touched after the other two were created, so it comes first, and the limit cuts off
  // c.
  EXPECT_EQ(names("&sortBy=updatedAt&limit=2"), (Row{"b", "a"}));
  // An offset past the end is drawn back to the last row: of c, b, a that is a.
  EXPECT_EQ(names("&offset=10"), Row{"a"});
  // Skips c, so item 0 is b with its two entries and item 1 is a with none.
  const auto page = listing("&offset=1");
  EXPECT_EQ(page["totalCount"], 3);
  EXPECT_EQ(page["items"][0]["createdAt"], "2026-03-10 14:05:09.12+00");
  EXPECT_EQ(page["items"][0]["entryCount"], 2);
  EXPECT_EQ(page["items"][1]["entryCount"], 0);
}

TEST_F(Lists, StayInTheirWorkspace) {
  server.use_owner_pool();
  const auto list = create("Ours");
  const auto entry = add_entry(list, "v");
  const auto theirs =
      path_of(outsider.post("/api/lists", {{"workspaceId", outsider.workspace_id}, {"name", "Theirs"}}));
  EXPECT_EQ(names(""), Row{"Ours"});

  for (const auto& reply : every_write(outsider, list)) reply.expect_error(403, "Access denied");
  outsider.get(list + "/entries").expect_error(403, "Access denied");
  outsider.post(list + "/copy").expect_error(403, "Access denied");
  outsider.get("/api/lists?workspaceId=" + workspace).expect_error(403, "Access denied");
  // The empty name would be an error of its own, so the 403 shows that access is checked first.
  outsider.post("/api/lists", {{"workspaceId", workspace}, {"name", ""}}).expect_error(403, "Access denied");

  // Joins the outsider's own list to the tail "/entries/<id>" of a foreign entry. Access to the
  // list is granted, so the entry must be looked up within that list to be refused.
  const auto smuggled = theirs + entry.substr(list.size());
  outsider.put(smuggled, {{"value", "x"}}).expect_error(404, "Entry not found");
  outsider.del(smuggled).expect_error(404, "Entry not found");

  // The list's own workspace counts, not the session's current one.
  const auto visitor = add_session(member.account_id, {{outsider.workspace_id, "operator"}, {workspace, "operator"}});
  // Success also shows that the outsider's attempts left the entry in place.
  visitor.del(entry).expect(200);
}

TEST_F(Lists, RefuseBadAndUnknownIds) {
  for (const auto& reply : every_write(member, "/api/lists/7")) reply.expect_error(400, "Invalid list ID");
  for (const auto& reply : every_write(member, "/api/lists/" + unknown_id)) reply.expect_error(404, "List not found");
  // The list is unknown too, but the form of the entry ID is checked before any lookup.
  member.del("/api/lists/" + unknown_id + "/entries/7").expect_error(400, "Invalid entry ID");
  member.get("/api/lists?workspaceId=7").expect_error(400, "Invalid workspace_id");
}

TEST_F(Lists, OfTheSystemCanOnlyBeReadAndCopied) {
  const auto list = create("Countries");
  add_entry(list, "at");
  // Moves the second entry from 1 to 9, so that a copy which renumbered its entries would be
  // noticed.
  member.put(add_entry(list, "de"), {{"position", 9}}).expect(200);
  db.exec("UPDATE lists SET is_system = true, description = 'All'");
  for (const auto& reply : every_write(admin, list)) reply.expect_error(400, "System lists are read-only");

  const auto copy = path_of(admin.post(list + "/copy"));
  EXPECT_EQ(entries(copy), (Row{"0:at:L", "9:de:L"}));
  EXPECT_EQ(entries(list), entries(copy));
  // The copy is no system list, takes over the description and belongs to the admin who made it,
  // not to the source's creator.
  EXPECT_EQ(db.rows("SELECT name, description, created_by FROM lists WHERE NOT is_system"),
            (std::vector<Row>{{"Countries (copy)", "All", admin.account_id}}));

  // The copy's name would be "Countries (copy)" again. The clash gives 500 here, not the 400 of a
  // create.
  admin.post(list + "/copy").expect_error(500, "Internal server error");
  admin.post(copy + "/archive").expect(200);
  admin.post(copy + "/copy").expect_error(404, "Source list not found");
}

TEST_F(Lists, PutANewEntryAfterTheHighest) {
  const auto list = create("Colours");
  const auto first = add_entry(list, " a ");
  const auto second = add_entry(list, "b");
  const auto third = add_entry(list, "c");
  member.del(second).expect(200).expect_body("null");
  member.del(second).expect_error(404, "Entry not found");
  // An update without fields has nothing to write and succeeds even for the entry just deleted.
  member.put(second, Json::object()).expect(200).expect_body("null");
  // The highest position is 2, so this entry gets 3. The gap at 1 stays open.
  add_entry(list, "d");
  member.put(third, {{"label", ""}, {"position", -1}}).expect(200).expect_body("null");
  // Ordered by position, with negative ones allowed. Values sent as JSON keep their spaces, while
  // imported ones are trimmed.
  EXPECT_EQ(entries(list), (Row{"-1:c:", "0: a :L", "3:d:L"}));

  // One below the largest 32-bit integer. Of the two rows appended next, the first would still fit
  // and the second would overflow, so the import fails as a whole.
  member.put(first, {{"position", 2'147'483'646}}).expect(200);
  import(list, "value,label\ne,E\nf,F", "?mode=append").expect(500);
  // Takes the last free position, 2,147,483,647. This works only because no row of the failed
  // import stayed behind; the next entry has no position left.
  add_entry(list, "last");
  member.post(list + "/entries", {{"value", ""}, {"label", ""}}).expect(500);
  EXPECT_EQ(db.count("list_entries"), 4);
}

TEST_F(Lists, ImportInPlaceOfOrAfterTheirEntries) {
  const auto list = create("Colours");
  add_entry(list, "old");
  import(list, "\xEF\xBB\xBFLabel, VALUE ,value\r\n\"Red, dark\",\u00a0r ,x\r\n , ,x\r\n,g,x\r\nBlue,,x\r\n")
      .expect_body(R"({"importedCount":3})");
  // Field names are matched with their case, so "File" is passed over. The first "file" is
  // imported and reading stops there, or the oversized second one would break the limit.
  member
      .upload(list + "/import-csv?mode=append",
              {{"File", "?"}, {"file", "value,label\ny,Yellow"}, {"file", std::string(body_limit, '?')}})
      .expect_body(R"({"importedCount":1})");
  // Headers match without regard to case, spaces or a byte order mark, and the first match wins,
  // so VALUE is used and the column of x is ignored. The row with both cells blank is dropped,
  // while one filled cell is enough. The appended row continues at 3.
  EXPECT_EQ(entries(list), (Row{"0:r:Red, dark", "1:g:", "2::Blue", "3:y:Yellow"}));

  import(list, "value,label\n", "?mode=replace").expect_body(R"({"importedCount":0})");
  // A file with a header alone is valid and empties the list.
  EXPECT_EQ(entries(list), Row{});
}

TEST_F(Lists, AreLeftAloneByARefusedImport) {
  const auto list = create("Colours");
  add_entry(list, "old");
  const std::string unreadable = "Error parsing `multipart/form-data` request";
  // The messages count fields and bytes from 0. In the case with the note column, the header takes
  // 16 bytes and the lone carriage return ends the line, so the bad record starts at byte 17. In
  // the short-row case, 12 bytes of header and 4 of the first row put it at 16.
  const std::pair<std::string, std::string> cases[] = {
      {"", "CSV must have a 'value' column"},
      {"value,label;", "CSV must have a 'label' column"},
      {"value,label,\xFF",
       "Invalid CSV: CSV parse error: record 0 (line 1, field: 2, byte: 0): invalid utf-8: invalid UTF-8 in field 2 "
       "near byte index 0"},
      {"value,label,note\ra,A,\xC3(",
       "CSV parse error: CSV parse error: record 1 (line 2, field: 2, byte: 17): invalid utf-8: invalid UTF-8 in field "
       "2 near byte index 0"},
      {"value,label\na,A\nb",
       "CSV parse error: CSV error: record 2 (line: 3, byte: 16): found record with 1 fields, but the previous record "
       "has 2 fields"},
      {"value,\"label\na,A", "CSV parse error: CSV error: record 0 (line: 1, byte: 0): unclosed quote in field 1"},
      {"value,label\na," + std::string(body_limit, 'A'), "Failed to read file: " + unreadable},
  };
  for (const auto& [file, error] : cases) import(list, file).expect_error(400, error);
  import(list, "value,label", "?mode=Append").expect_error(400, "Mode must be 'replace' or 'append'");
  member.upload(list + "/import-csv", {{"name", "x"}}).expect_error(400, "No file field in upload");
  // The limit is reached while the field before the file is skipped, hence "upload" and not "file"
  // in the message.
  member.upload(list + "/import-csv", {{"name", std::string(body_limit, 'x')}, {"file", "value,label"}})
      .expect_error(400, "Failed to read upload: " + unreadable);
  // 13 * 2 MiB is 27,262,976 bytes, above even the general limit of 25 MiB. Without a declared
  // length the failure still surfaces while the file is read, as the same 400.
  member
      .send(
          {.method = "POST",
           .path = list + "/import-csv",
           .headers = {{"Content-Type", "multipart/form-data; boundary=b"}, {"Transfer-Encoding", "chunked"}},
           .body = "--b\r\nContent-Disposition: form-data; name=\"file\"\r\n\r\n" + std::string(13 * body_limit, 'x')})
      .expect_error(400, "Failed to read file: " + unreadable);
  import(list, std::string("value,label\na,") + '\0').expect(500);
  // The last import held a zero byte, which PostgreSQL text cannot store. It fails in the
  // database, and the old entry survives that as well.
  EXPECT_EQ(entries(list), Row{"0:old:L"});
}

TEST_F(Lists, ImportALongFileWithOneInsert) {
  const auto list = create("Postcodes");
  std::string file = "value,label\n";
  for (int row = 0; row < 50'000; ++row) file += std::to_string(row) + ",L\n";
  import(list, file).expect_body(R"({"importedCount":50000})");

  // Each value is its row number in the file, so equality with the position shows that the file's
  // order was kept from 0.
  EXPECT_EQ(db.count("list_entries WHERE value = position::text"), 50'000);
  // cmin numbers the statements of a transaction.
  EXPECT_EQ(db.value("SELECT count(DISTINCT cmin::text) FROM list_entries"), "1");
  const auto read = entries(list);
  // Reading stops at 10,000 entries, lowest positions first. The assertion ends the test here if
  // the size is wrong, as back() needs a row.
  ASSERT_EQ(read.size(), 10'000U);
  EXPECT_EQ(read.back(), "9999:9999:L");
}

TEST_F(Lists, HoldOneFileAfterOverlappingReplacements) {
  const auto list = create("Colours");
  add_entry(list, "old");
  const auto changed_at = db.value("SELECT updated_at FROM lists");

  auto other = db.connect();
  // Locks the old entry, which both replacements have to delete, so that neither can finish before
  // the other has begun.
  other.exec("BEGIN; SELECT 1 FROM list_entries FOR UPDATE");
  auto first = std::async(std::launch::async, [&] { return import(list, "value,label\na,1\na,2"); });
  auto second = std::async(std::launch::async, [&] { return import(list, "value,label\nb,1\nb,2"); });
  eventually([&] { return db.blocked() == 2; });
  other.exec("COMMIT");

  first.get().expect(200);
  second.get().expect(200);
  // Either file may win, but it must be there whole and alone. Rows of both would mean that one
  // replacement missed what the other had inserted.
  EXPECT_THAT(entries(list), testing::AnyOf(Row{"0:a:1", "1:a:2"}, Row{"0:b:1", "1:b:2"}));
  EXPECT_EQ(db.value("SELECT updated_at FROM lists"), changed_at);
}

}  // namespace
}  // namespace velunda::test
