/*
 * Feeds arbitrary bytes to the JSON code in three ways: as a free value, as a typed record and as
 * the content of a string. Whether the value parser accepts the input is passed on to the record
 * check, so the two readers must agree on what is JSON. What was accepted is written and read
 * again, and must come back equal.
 */
#include <map>

#include "domain/json_datom.hpp"
#include "fuzz/target.hpp"
#include "platform/json/read.hpp"
#include "platform/json/value.hpp"
#include "platform/json/write.hpp"
#include "platform/text/text.hpp"

namespace velunda::fuzz {
namespace {

enum class Status { Draft, Submitted };
VELUNDA_ENUM(Status, {Draft, "draft"}, {Submitted, "submitted"});

// A member of every kind that the reader knows.
struct Everything {
  std::string text;
  std::optional<std::int32_t> small;
  std::optional<std::uint64_t> large;
  std::optional<double> real;
  std::optional<Uuid> id;
  std::optional<Status> status;
  std::optional<json::Raw> raw;
  std::optional<json::Value> any;
  std::vector<domain::JsonDatom> datoms;
  std::map<std::string, bool> flags;
  std::optional<Timestamp> at;

  bool operator==(const Everything&) const = default;
};
VELUNDA_RECORD(Everything, CamelCase, text, small, large, real, id, status, raw, any, (datoms, .defaulted = true),
               (flags, .defaulted = true), at);

// Gives whether the input is JSON.
bool check_as_value(std::string_view input) {
  const auto value = json::parse(input);
  if (!value) return false;
  require(json::Value::parse(input, nullptr, false) == *value, "another parser reads the same value");

  const auto written = json::to_string(*value);
  require(text::is_utf8(written), "what is written is UTF-8");
  const auto again = json::parse(written);
  // Comparing the texts too means that writing settles after one round: the second writing gives
  // the same bytes.
  require(again && *again == *value && json::to_string(*again) == written, "a value reads back as it is");
  const auto pretty = json::parse(json::to_pretty_string(*value));
  require(pretty && *pretty == *value, "indenting changes nothing");
  return true;
}

void check_as_record(std::string_view input, bool is_json) {
  auto record = json::read<Everything>(input);
  if (!record) {
    require(text::is_utf8(record.error().message), "a refusal is UTF-8");
    // This binds in one direction only. Valid JSON may be refused for other reasons, such as a
    // member of the wrong type, but broken JSON must be reported as a syntax error.
    require(is_json || record.error().kind == json::ReadError::Syntax, "broken JSON is refused for its syntax");
    return;
  }
  require(is_json, "only JSON makes a record");
  // An offset can lead out of the years that RFC 3339 has.
  if (record->at && !Timestamp::parse(record->at->to_string())) {
    require(Timestamp::parse_extended(record->at->to_string()) == *record->at, "a time reads back as it is");
    // Such a time was compared on its own just above. It is dropped here because the plain parser
    // refuses its text, which would fail the round trip of the whole record.
    record->at.reset();
  }
  require(json::read<Everything>(json::to_string(*record)) == *record, "a record reads back as it is");
}

void check_as_string(std::string_view input) {
  require(json::read<std::string>(json::to_string(input)) == text::to_utf8_lossy(input), "any bytes can be written");
}

}  // namespace

void check(std::string_view input) {
  check_as_record(input, check_as_value(input));
  check_as_string(input);
}

}  // namespace velunda::fuzz
