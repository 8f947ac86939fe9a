/*
 * Checks that datoms survive being written as a line of text. One path reads the input as a line,
 * and the other builds a datom straight from its pieces, which reaches values that no line may
 * have produced. Both end in check_reads_back, which skips datoms that do not fit a line.
 */
#include "services/strip_line.hpp"

#include "fuzz/target.hpp"
#include "platform/text/text.hpp"

namespace velunda::fuzz {
namespace {

using domain::Datom;
using domain::DatomValue;
using services::strip_format::check_fits_a_line;
using services::strip_format::StripLine;

void check_reads_back(const Datom& datom) {
  if (!check_fits_a_line(datom)) return;
  std::string text;
  StripLine::from_datom(datom).to_line(text);
  // The first newline must also be the last byte, which rules out a newline inside a field.
  require(text.find('\n') == text.size() - 1 && !text.starts_with('#'), "a datom is one line, and no comment");
  text.pop_back();
  auto line = StripLine::from_line(text);
  require(line && std::move(*line).to_datom() == datom, "a datom that may be written reads back as it is");
}

void check_as_line(std::string_view input) {
  auto line = StripLine::from_line(input);
  if (!line) return require(text::is_utf8(line.error().message), "a refusal is UTF-8");
  for (const auto field : {line->e, line->a, line->tx})
    require(lies_within(field, input) && text::is_utf8(field), "the fields are UTF-8 within the line");
  // The fields are checked before this step because the conversion consumes the line.
  if (const auto datom = std::move(*line).to_datom()) check_reads_back(*datom);
}

// What a client may send: any UTF-8 in any field. The input has "|" between them.
void check_as_fields(std::string_view input) {
  const auto fields = text::split(input, '|');
  if (fields.size() != 4 || !text::is_utf8(input)) return;
  check_reads_back({.e = std::string(fields[0]),
                    .a = std::string(fields[1]),
                    .v = DatomValue::string(fields[2]),
                    .op = input.size() % 2 == 0,
                    .tx = std::string(fields[3])});
}

}  // namespace

void check(std::string_view input) {
  check_as_line(input);
  check_as_fields(input);
}

}  // namespace velunda::fuzz
