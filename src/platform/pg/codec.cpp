/*
 * Converts values to and from PostgreSQL's binary format. Numbers are big-endian, and variable
 * parts are fields with a four-byte length in front. Readers check the type of a cell before they
 * interpret its bytes and report a mismatch as false or an empty optional. Except for the text
 * reader, they expect a cell of a matching type to hold bytes, so null has to be handled before
 * they are called.
 */
#include "platform/pg/codec.hpp"

#include <algorithm>
#include <bit>
#include <cstring>
#include <limits>

namespace velunda::pg {
namespace {

// The database counts from the year 2000.
constexpr std::int64_t epoch_in_unix_micros = 946'684'800'000'000;

// Pairs each element type with its array type. Writing looks the array type up here, and reading
// checks a received array against it, so a new element type needs an entry for both.
constexpr std::pair<Oid, Oid> array_types[] = {
    {Oid::Text, Oid{1009}},    {Oid::Uuid, Oid{2951}},      {Oid::Bool, Oid{1000}},        {Oid::Bytea, Oid{1001}},
    {Oid::Name, Oid{1003}},    {Oid::Int2, Oid{1005}},      {Oid::Int4, Oid{1007}},        {Oid::Int8, Oid{1016}},
    {Oid::Float4, Oid{1021}},  {Oid::Float8, Oid{1022}},    {Oid::Json, Oid{199}},         {Oid::Jsonb, Oid{3807}},
    {Oid::Varchar, Oid{1015}}, {Oid::Timestamp, Oid{1115}}, {Oid::Timestamptz, Oid{1185}}, {Oid::Char, Oid{1014}},
};

// Big-endian and signed, of any width up to eight bytes.
std::int64_t to_integer(std::string_view bytes) {
  // Starting from all ones carries the sign into the unused high bytes: FF FE becomes -2, and 00
  // 05 becomes 5. No bytes give 0.
  std::uint64_t bits = !bytes.empty() && (bytes.front() & 0x80) != 0 ? ~std::uint64_t{0} : 0;
  for (const unsigned char byte : bytes) bits = bits << 8 | byte;
  return static_cast<std::int64_t>(bits);
}

// Takes fewer bytes if fewer are left, so callers can run short but not past the end.
std::string_view take(std::string_view& bytes, std::size_t count) {
  const auto front = bytes.substr(0, count);
  bytes.remove_prefix(front.size());
  return front;
}

std::int32_t take_int32(std::string_view& bytes) { return static_cast<std::int32_t>(to_integer(take(bytes, 4))); }

}  // namespace

// Writes the highest byte first: 258 in a width of 2 gives 01 02. Higher bytes that do not fit the
// width are dropped.
void detail::write_integer(std::string& out, std::int64_t value, std::size_t width) {
  while (width-- > 0) out += static_cast<char>(value >> (8 * width));
}

std::optional<std::int64_t> detail::read_integer(const Cell& cell, std::size_t max_width) {
  const bool integer = cell.type == Oid::Int2 || cell.type == Oid::Int4 || cell.type == Oid::Int8;
  // The width decides, not the value: an eight-byte 5 is refused where four bytes are the maximum,
  // while a two-byte 5 is widened.
  if (!integer || cell.bytes->size() > max_width) return std::nullopt;
  return to_integer(*cell.bytes);
}

std::optional<std::string_view> detail::read_text(const Cell& cell) {
  const bool text =
      cell.type == Oid::Text || cell.type == Oid::Varchar || cell.type == Oid::Name || cell.type == Oid::Char;
  return text ? cell.bytes : std::nullopt;
}

// Fills in the length once the content is written. Four bytes must have been reserved at `start`,
// and they do not count: with start 10 and an end at 17, the length is 3.
void detail::close_field(std::string& out, std::size_t start) {
  std::string length;
  write_integer(length, static_cast<std::int64_t>(out.size() - start - 4), 4);
  length.copy(&out[start], 4);
}

// A negative length means null and has no content after it; a length of 0 is an empty value.
std::optional<std::string_view> detail::take_field(std::string_view& bytes) {
  const auto length = take_int32(bytes);
  return length < 0 ? std::nullopt : std::optional(take(bytes, length));
}

Oid detail::array_of(Oid element) {
  const auto* const found = std::ranges::find(array_types, element, &std::pair<Oid, Oid>::first);
  return found == std::end(array_types) ? Oid::Inferred : found->second;
}

void detail::write_array_head(std::string& out, Oid element, std::size_t size) {
  // Only one-dimensional arrays are written, with indices counted from 1. The elements must follow
  // as fields, `size` of them.
  constexpr std::size_t dimensions = 1, flags = 0, first_index = 1;
  for (const auto word : {dimensions, flags, static_cast<std::size_t>(element), size, first_index})
    write_integer(out, static_cast<std::int64_t>(word), 4);
}

// The elements are views into the cell's own bytes and must not outlive them.
std::optional<std::vector<Cell>> detail::read_array(const Cell& cell) {
  auto bytes = *cell.bytes;
  const auto dimensions = take_int32(bytes);
  take_int32(bytes);  // flags
  const auto element = static_cast<Oid>(take_int32(bytes));
  // An element type missing from the table gives Oid::Inferred, which does not match a real array
  // type, so it is refused too.
  if (array_of(element) != cell.type || dimensions > 1) return std::nullopt;

  take(bytes, 8);  // the bounds, which an empty array lacks
  // Null elements become cells without bytes. Each round takes at least one byte, so the loop ends
  // even on a truncated field.
  std::vector<Cell> elements;
  while (!bytes.empty()) elements.push_back({element, take_field(bytes)});
  return elements;
}

void Codec<bool>::write(std::string& out, bool value) { out += static_cast<char>(value); }

bool Codec<bool>::read(const Cell& cell, bool& value) {
  if (cell.type != Oid::Bool) return false;
  value = to_integer(*cell.bytes) != 0;
  return true;
}

void Codec<double>::write(std::string& out, double value) {
  detail::write_integer(out, std::bit_cast<std::int64_t>(value), 8);
}

bool Codec<double>::read(const Cell& cell, double& value) {
  if (cell.type != Oid::Float8 && cell.type != Oid::Float4) return false;
  const auto bits = to_integer(*cell.bytes);
  // A Float4 has its bits in the low half, so they are narrowed before the cast; widening the
  // float to a double is exact.
  value =
      cell.type == Oid::Float8 ? std::bit_cast<double>(bits) : std::bit_cast<float>(static_cast<std::int32_t>(bits));
  return true;
}

// Also accepts a UUID, giving its text form, so such a column can be read without a cast in the
// query.
bool Codec<std::string>::read(const Cell& cell, std::string& value) {
  if (const auto text = detail::read_text(cell)) {
    value = *text;
    return true;
  }
  Uuid id;
  if (!Codec<Uuid>::read(cell, id)) return false;
  value = id.to_string();
  return true;
}

void Codec<Bytes>::write(std::string& out, const Bytes& value) { out += value.data; }

bool Codec<Bytes>::read(const Cell& cell, Bytes& value) {
  if (cell.type != Oid::Bytea) return false;
  value.data = *cell.bytes;
  return true;
}

void Codec<Uuid>::write(std::string& out, const Uuid& value) {
  out.append(reinterpret_cast<const char*>(value.bytes.data()), value.bytes.size());
}

bool Codec<Uuid>::read(const Cell& cell, Uuid& value) {
  // The size check keeps the copy below within the cell.
  if (cell.type != Oid::Uuid || cell.bytes->size() != value.bytes.size()) return false;
  std::memcpy(value.bytes.data(), cell.bytes->data(), value.bytes.size());
  return true;
}

void Codec<Timestamp>::write(std::string& out, const Timestamp& value) {
  // Midnight UTC at the start of 2000 is written as 0, and earlier times are negative.
  detail::write_integer(out, value.unix_micros() - epoch_in_unix_micros, 8);
}

bool Codec<Timestamp>::read(const Cell& cell, Timestamp& value) {
  if (cell.type != Oid::Timestamptz && cell.type != Oid::Timestamp) return false;
  using Limits = std::numeric_limits<std::int64_t>;  // which stand for -infinity and infinity
  const auto micros = to_integer(*cell.bytes);
  // The upper bound refuses infinity together with the finite values for which the addition below
  // would overflow.
  if (micros == Limits::min() || micros > Limits::max() - epoch_in_unix_micros) return false;
  value = Timestamp::from_unix_micros(micros + epoch_in_unix_micros);
  return true;
}

}  // namespace velunda::pg
