/*
 * Appends JSON to a string that the caller owns. `write_tree` picks a writer by the kind stored in
 * a dynamic value, and objects and arrays come back through `json::write` for each child, so the
 * recursion is as deep as the value. Strings are copied in plain runs, with a stop at each byte
 * that needs an escape. `indent` works later, on the finished compact text.
 */
#include "platform/json/write.hpp"

#include <bit>
#include <cstring>

#include <fmt/format.h>
#include <nlohmann/json.hpp>

#include "platform/json/token.hpp"
#include "platform/text/number.hpp"
#include "platform/text/text.hpp"

namespace velunda::json::detail {
namespace {

constexpr std::uint64_t in_every_byte(std::uint8_t byte) { return 0x0101010101010101ULL * byte; }
constexpr std::uint64_t high_bits = in_every_byte(0x80);

// The high bit is set in the first byte of `word` that needs an escape, and in none before it.
constexpr std::uint64_t mark_escapes(std::uint64_t word) {
  // Subtracting sets the high bit of a byte below `limit`, and `& ~bytes` drops those that had it
  // set before. The borrow can also mark the next byte, such as a space after a control character,
  // so only the first mark counts.
  const auto below = [](std::uint64_t bytes, std::uint8_t limit) { return (bytes - in_every_byte(limit)) & ~bytes; };
  // The xor turns the byte sought into 0, the only value below 1.
  return (below(word, ' ') | below(word ^ in_every_byte('"'), 1) | below(word ^ in_every_byte('\\'), 1)) & high_bits;
}

// How many leading bytes can be copied as they are. Looks at eight at a time.
std::size_t plain_prefix(std::string_view text, bool ascii_only) {
  static_assert(std::endian::native == std::endian::little);
  std::size_t at = 0;
  for (std::uint64_t word = 0; at + sizeof word <= text.size(); at += sizeof word) {
    std::memcpy(&word, text.data() + at, sizeof word);
    const std::uint64_t marks = mark_escapes(word) | (ascii_only ? word & high_bits : 0);
    // A quote as third byte sets bit 23, and 23 / 8 gives the 2 plain bytes before it. This needs
    // the first byte of the text to be the lowest of the word.
    if (marks != 0) return at + std::countr_zero(marks) / 8;
  }
  for (; at < text.size(); ++at) {
    const auto byte = static_cast<std::uint8_t>(text[at]);
    if (byte < ' ' || byte == '"' || byte == '\\' || (ascii_only && byte >= 0x80)) break;
  }
  return at;
}

void append_escape(std::string& out, char c) {
  constexpr std::string_view with_short_form = "\"\\\b\f\n\r\t";
  constexpr std::string_view short_forms = "\"\\bfnrt";
  if (const std::size_t at = with_short_form.find(c); at != std::string_view::npos) {
    (out += '\\') += short_forms[at];
  } else {
    out += fmt::format("\\u{:04x}", int{c});
  }
}

// Most text is ASCII, so UTF-8 is checked only once another byte turns up.
void append_escaped(std::string& out, std::string_view text, bool known_utf8) {
  while (true) {
    const std::size_t plain = plain_prefix(text, !known_utf8);
    out.append(text.data(), plain);
    text.remove_prefix(plain);
    if (text.empty()) return;
    if (static_cast<std::uint8_t>(text.front()) < 0x80) {
      append_escape(out, text.front());
      text.remove_prefix(1);
    } else if (text::is_utf8(text)) {
      // Nothing is removed here: the next round copies these bytes, as it no longer stops at 0x80
      // and above.
      known_utf8 = true;
    } else {
      // Only the rest is repaired, since what came before is already in `out`. Passing true keeps
      // this from recursing again.
      return append_escaped(out, text::to_utf8_lossy(text), true);
    }
  }
}

void append_integer(std::string& out, auto number) {
  const fmt::format_int digits(number);
  out.append(digits.data(), digits.size());
}

template <class Tree>
void write_tree(std::string& out, const Tree& value) {
  using enum Value::value_t;
  switch (value.type()) {
    case object: return write_object(out, value.template get_ref<const typename Tree::object_t&>());
    case array: return write_array(out, value.template get_ref<const typename Tree::array_t&>());
    case string: return write_string(out, value.template get_ref<const std::string&>());
    case boolean: return write(out, value.template get<bool>());
    case number_integer: return write_number(out, value.template get<std::int64_t>());
    case number_unsigned: return write_number(out, value.template get<std::uint64_t>());
    case number_float: return write_number(out, value.template get<double>());
    // Null, and also the binary and discarded kinds, which JSON cannot spell.
    default: return write(out, nullptr);
  }
}

}  // namespace

void write_string(std::string& out, std::string_view text) {
  append_escaped(out += '"', text, false);
  out += '"';
}

void write_number(std::string& out, std::int64_t number) { append_integer(out, number); }
void write_number(std::string& out, std::uint64_t number) { append_integer(out, number); }
void write_number(std::string& out, double number) { out += text::format_json_double(number); }
void write_value(std::string& out, const Value& value) { write_tree(out, value); }
void write_value(std::string& out, const OrderedValue& value) { write_tree(out, value); }

std::string indent(std::string_view json) {
  std::string out;
  std::size_t depth = 0;
  bool just_opened = false;
  for (std::string_view token; !json.empty(); json.remove_prefix(token.size())) {
    token = first_token(json);
    // Raw text is copied in as it stands and may bring whitespace, which arrives here one byte at
    // a time.
    if (text::trim(token).empty()) continue;
    const bool closes = token == "}" || token == "]";
    // Before the line break, so that the bracket lines up with the line that opened it.
    if (closes) --depth;
    // Breaks after a comma, after an opening bracket and before a closing one. In `{}` both flags
    // are true, so it stays on one line.
    if (closes != just_opened || out.ends_with(',')) out.append("\n").append(2 * depth, ' ');
    out += token == ":" ? ": " : token;
    just_opened = token == "{" || token == "[";
    if (just_opened) ++depth;
  }
  return out;
}

}  // namespace velunda::json::detail
