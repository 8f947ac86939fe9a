/*
 * Turns one line of a strip file into a datom and back. Reading takes two steps: `from_line`
 * checks the form of the line and leaves views into its text, then `to_datom` or `take_value`
 * parses the value. Writing goes through `from_datom` and `to_line`, which check nothing, so
 * `check_fits_a_line` has to come first for a datom that might not read back.
 */
#include "services/strip_line.hpp"

#include <algorithm>
#include <array>

#include "platform/log/target.hpp"
#include "platform/text/encoding.hpp"
#include "platform/text/text.hpp"

namespace velunda::services::strip_format {
namespace {

using domain::Datom;
using domain::DatomValue;

// With the reader's other warnings.
constexpr log::Target format_log{"velunda_server::services::strip_format"};

// Goes on counting after the fifth field, so that the error can give the true number. A tab at the
// end opens one more, empty field: "a\t" gives 2, and an empty line gives 1.
Result<std::array<std::string_view, 5>> split_fields(std::string_view line) {
  std::array<std::string_view, 5> fields;
  std::size_t count = 0;
  for (std::size_t start = 0; start <= line.size(); ++count) {
    const auto end = std::min(line.find('\t', start), line.size());
    if (count < fields.size()) fields[count] = line.substr(start, end - start);
    start = end + 1;
  }
  if (count != fields.size()) return fail(fmt::format("Invalid line format: expected 5 fields, got {}", count));
  return fields;
}

Result<> check_unbroken(std::string_view name, std::string_view field) {
  if (field.find_first_of("\t\r\n") == std::string_view::npos) return ok;
  return fail(fmt::format("{} must not contain a tab or a line break", name));
}

// A transaction's id is the entity of its metadata, so it too must be fit to begin a line.
Result<> check_id(std::string_view name, std::string_view id) {
  if (id.empty()) return fail(fmt::format("{} must not be empty", name));
  TRY_SYNC(check_unbroken(name, id));
  // The reader would take such a line for a comment, or trim the start of the id away.
  if (id.starts_with('#') || text::trim_start(id).size() != id.size())
    return fail(fmt::format("{} must not begin with '#' or white space", name));
  return ok;
}

}  // namespace

StripLine StripLine::from_datom(const Datom& datom) {
  return {datom.e, datom.a, datom.v.to_tagged_string(), datom.op, datom.tx};
}

Result<StripLine> StripLine::from_line(std::string_view line) {
  if (!text::is_utf8(line)) return fail("Line is not valid UTF-8");
  const auto [e, a, encoded, op, tx] = TRY_SYNC(split_fields(text::trim(line)));
  // Not through `or_fail`, which would move the value twice more on every line.
  auto value = text::base64_decode(encoded);
  if (!value) return fail(behind("Invalid base64 in value", value.error()));
  if (op != "1" && op != "0") return fail(fmt::format("Invalid operation: expected 0 or 1, got {}", op));
  return StripLine{e, a, *std::move(value), op == "1", tx};
}

void StripLine::to_line(std::string& out) const {
  out.append(e).append(1, '\t').append(a).append(1, '\t');
  text::append_base64(out, v);
  out.append(op ? "\t1\t" : "\t0\t").append(tx).append(1, '\n');
}

Result<DatomValue> StripLine::take_value() {
  if (e.empty()) return fail("Empty entity ID");
  // Base64 hides the value from the check in `from_line`, so its bytes are checked here.
  if (!text::is_utf8(v)) return fail("Invalid UTF-8 in value: invalid byte sequence");
  auto value = DatomValue::from_tagged_string(std::move(v));
  // After the move `v` cannot be relied on, so the fallback takes the text from the error.
  if (!value) {
    format_log.warn("Failed to parse tagged value '{}' for entity={} attr={}: {}, storing as String",
                    value.error().text, e, a, value.error());
    value = DatomValue::string(value.error().text);
  }
  return *std::move(value);
}

Result<Datom> StripLine::to_datom() && {
  auto value = TRY_SYNC(take_value());
  return Datom{std::string(e), std::string(a), std::move(value), op, std::string(tx)};
}

// The attribute may be empty or have spaces around it, since it stands between tabs; the ids at
// either end of the line have to come through `text::trim` unchanged.
Result<> check_fits_a_line(const Datom& datom) {
  TRY_SYNC(check_id("Entity ID", datom.e));
  TRY_SYNC(check_unbroken("Attribute", datom.a));
  TRY_SYNC(check_id("Transaction ID", datom.tx));
  if (text::trim_end(datom.tx).size() != datom.tx.size()) return fail("Transaction ID must not end with white space");
  return ok;
}

}  // namespace velunda::services::strip_format
