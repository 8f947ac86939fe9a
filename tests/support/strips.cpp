/*
 * Writes strips straight into the database and the file system, and reads them back. put_plan()
 * and put_fill() insert the row first, since put_file() asks strip_file() for the path that the
 * row names. A file holds one tab-separated line for each fact, written by to_strip_lines() and
 * parsed by from_line(), which must agree on the format.
 */
#include "support/strips.hpp"

#include <sstream>

#include "platform/text/encoding.hpp"
#include "platform/text/text.hpp"

namespace velunda::test {
namespace {

std::string default_source(Server& server, const std::string& workspace_id) {
  server.db.exec(
      "INSERT INTO strip_source (workspace_id, name, base_path) VALUES ($1, 'default', $2) ON CONFLICT DO NOTHING",
      workspace_id, server.strip_storage().string());
  // Asked for separately, as an INSERT that meets a conflict and does nothing would return no id.
  return server.db.value("SELECT id FROM strip_source WHERE workspace_id = $1 AND name = 'default'", workspace_id);
}

void put_file(Server& server, const std::string& id, const Facts& facts) {
  // Without facts there is a row but no file, so strip_facts() throws for such a strip.
  if (facts.empty()) return;
  const auto lines = to_strip_lines(facts);
  write_file(strip_file(server, id), lines);
  server.db.exec("UPDATE strips SET size_bytes = $2 WHERE id = $1", id, lines.size());
}

Fact from_line(const std::string& line) {
  const auto fields = text::split(line, '\t');
  // Spellings of op other than 0 and 1 are refused, so that a damaged file does not pass for a
  // retraction.
  if (fields.size() != 5 || (fields[3] != "0" && fields[3] != "1")) throw std::runtime_error("damaged line: " + line);
  return {std::string(fields[0]), std::string(fields[1]), text::base64_decode(fields[2]).value(), fields[3] == "1",
          std::string(fields[4])};
}

}  // namespace

std::ostream& operator<<(std::ostream& out, const Fact& fact) { return out << Json(fact); }

void put_plan(Server& server, const Member& owner, const std::string& id, const Facts& facts) {
  server.db.exec(R"(INSERT INTO strips (id, name, kind, workspace_id, strip_source_id, path, created_by)
                    VALUES ($1, $1, 'plan', $2, $3, $4, $5))",
                 id, owner.workspace_id, default_source(server, owner.workspace_id), "plans/" + id + "/strip.txt",
                 owner.account_id);
  put_file(server, id, facts);
}

void put_fill(Server& server, const Member& owner, const std::string& id, const std::string& plan_id,
              const Facts& facts) {
  server.db.exec(R"(INSERT INTO strips (id, parent_id, kind, workspace_id, strip_source_id, path, created_by)
                    VALUES ($1, $2, 'fill', $3, $4, $5, $6))",
                 id, plan_id, owner.workspace_id, default_source(server, owner.workspace_id),
                 "fills/" + plan_id + "/" + id + "/strip.txt", owner.account_id);
  put_file(server, id, facts);
}

std::filesystem::path put_attachment(Server& server, const Member& owner, const std::string& fill_id) {
  // The fill's id is both the file's name and the row's s3_key, and the row's size of 7 is the
  // length of "content". Change them together.
  const auto file = server.strip_storage() / "attachments" / fill_id;
  write_file(file, "content");
  server.db.exec(
      R"(INSERT INTO file_attachment (fill_id, workspace_id, filename, content_type, size_bytes, s3_key, uploaded_by)
                    VALUES ($1, $2, 'note.txt', 'text/plain', 7, $1, $3))",
      fill_id, owner.workspace_id, owner.account_id);
  return file;
}

std::filesystem::path strip_file(Server& server, const std::string& id) {
  // An absolute base path replaces server.dir in this join, while a relative one such as "."
  // counts from the server's working directory.
  return server.dir / server.db.value(
                          "SELECT base_path || '/' || path FROM strips r JOIN strip_source s ON s.id = strip_source_id "
                          "WHERE r.id = $1",
                          id);
}

Facts strip_facts(Server& server, const std::string& id) {
  Facts facts;
  std::istringstream lines(read_file(strip_file(server, id)));
  for (std::string line; std::getline(lines, line);) facts.push_back(from_line(line));
  return facts;
}

Facts strip_content(Server& server, const std::string& id) {
  auto facts = strip_facts(server, id);
  std::erase_if(facts, [](const Fact& fact) { return fact.a.starts_with("tx/"); });
  return facts;
}

std::string to_strip_lines(const Facts& facts) {
  std::string lines;
  // Base64 keeps tabs and newlines in a value from breaking the line. The fact {"field",
  // "FieldLabel", "s:Name"} becomes field, FieldLabel, czpOYW1l, 1 and tx-1, with tabs between.
  for (const auto& [e, a, v, op, tx] : facts)
    lines += fmt::format("{}\t{}\t{}\t{:d}\t{}\n", e, a, text::base64_encode(v), op, tx);
  return lines;
}

}  // namespace velunda::test
