#pragma once

#include <concepts>
#include <cstdint>
#include <optional>
#include <span>
#include <string>
#include <string_view>
#include <vector>

#include "platform/record.hpp"
#include "platform/time/timestamp.hpp"
#include "platform/uuid.hpp"

// How values travel to and from the database, in its binary format.
namespace velunda::pg {

// A BYTEA.
struct Bytes {
  std::string data;

  bool operator==(const Bytes&) const = default;
};

// The database's own numbers for its types.
enum class Oid : std::uint32_t {
  Inferred = 0,
  Bool = 16,
  Bytea = 17,
  Name = 19,
  Int8 = 20,
  Int2 = 21,
  Int4 = 23,
  Text = 25,
  Json = 114,
  Float4 = 700,
  Float8 = 701,
  Char = 1042,
  Varchar = 1043,
  Timestamp = 1114,
  Timestamptz = 1184,
  Uuid = 2950,
  Jsonb = 3802,
};

// One value of a result.
struct Cell {
  Oid type;
  std::optional<std::string_view> bytes;  // nothing for NULL
};

// A specialisation has `type` and `write(out, value)` for parameters, and `read(cell, value)` for results. `read` is
// given no NULL, and says whether the cell's type and content suited it.
template <class T>
struct Codec {};

template <class T>
concept Readable = requires(const Cell& cell, T& value) { Codec<T>::read(cell, value); };

namespace detail {

void write_integer(std::string& out, std::int64_t value, std::size_t width);
std::optional<std::int64_t> read_integer(const Cell& cell, std::size_t max_width);
std::optional<std::string_view> read_text(const Cell& cell);

// Fills in the length of the field that begins at `start` and ends with `out`.
void close_field(std::string& out, std::size_t start);

Oid array_of(Oid element);
void write_array_head(std::string& out, Oid element, std::size_t size);
std::optional<std::vector<Cell>> read_array(const Cell& cell);

// Appends the value's length (-1 for NULL) and its bytes.
template <class T>
void write_field(std::string& out, const T& value) {
  if constexpr (std::same_as<T, std::nullopt_t>) {
    write_integer(out, -1, 4);
  } else if constexpr (record::is_optional<T>) {
    value ? write_field(out, *value) : write_field(out, std::nullopt);
  } else {
    const auto start = out.size();
    write_integer(out, 0, 4);
    Codec<T>::write(out, value);
    close_field(out, start);
  }
}

// Takes one field, as `write_field` lays it out, off the front of `bytes`.
std::optional<std::string_view> take_field(std::string_view& bytes);

template <class T>
bool read_field(const Cell& cell, T& value) {
  if (cell.bytes) return Codec<T>::read(cell, value);
  if constexpr (record::is_optional<T>) value.reset();
  return record::is_optional<T>;
}

template <Oid Type>
struct SentAs {
  static constexpr Oid type() { return Type; }
};

template <class T>
struct ArrayWriter {
  static Oid type() { return array_of(Codec<T>::type()); }
  static void write(std::string& out, const auto& values) {
    write_array_head(out, Codec<T>::type(), values.size());
    for (const T& value : values) write_field(out, value);
  }
};

}  // namespace detail

template <>
struct Codec<bool> : detail::SentAs<Oid::Bool> {
  static void write(std::string& out, bool value);
  static bool read(const Cell& cell, bool& value);
};

// Also reads a narrower column.
template <std::signed_integral T>
  requires(sizeof(T) > 1)
struct Codec<T> : detail::SentAs<sizeof(T) == 2 ? Oid::Int2 : (sizeof(T) == 4 ? Oid::Int4 : Oid::Int8)> {
  static void write(std::string& out, T value) { detail::write_integer(out, value, sizeof(T)); }
  static bool read(const Cell& cell, T& value) {
    const auto number = detail::read_integer(cell, sizeof(T));
    if (number) value = static_cast<T>(*number);
    return number.has_value();
  }
};

template <>
struct Codec<double> : detail::SentAs<Oid::Float8> {
  static void write(std::string& out, double value);
  static bool read(const Cell& cell, double& value);
};

template <class T>
  requires std::same_as<T, std::string_view> ||
           (std::is_pointer_v<std::decay_t<T>> && std::convertible_to<T, const char*>)
struct Codec<T> : detail::SentAs<Oid::Text> {
  static void write(std::string& out, std::string_view value) { out += value; }
};

// Also reads a UUID column, as its text.
template <>
struct Codec<std::string> : Codec<std::string_view> {
  static bool read(const Cell& cell, std::string& value);
};

template <>
struct Codec<Bytes> : detail::SentAs<Oid::Bytea> {
  static void write(std::string& out, const Bytes& value);
  static bool read(const Cell& cell, Bytes& value);
};

template <>
struct Codec<Uuid> : detail::SentAs<Oid::Uuid> {
  static void write(std::string& out, const Uuid& value);
  static bool read(const Cell& cell, Uuid& value);
};

// Also reads a TIMESTAMP without time zone, as UTC.
template <>
struct Codec<Timestamp> : detail::SentAs<Oid::Timestamptz> {
  static void write(std::string& out, const Timestamp& value);
  static bool read(const Cell& cell, Timestamp& value);
};

template <record::Enum E>
struct Codec<E> : detail::SentAs<Oid::Text> {
  static void write(std::string& out, E value) { out += to_word(value); }
  static bool read(const Cell& cell, E& value) {
    const auto known = detail::read_text(cell).and_then(from_word<E>);
    if (known) value = *known;
    return known.has_value();
  }
};

template <>
struct Codec<std::nullopt_t> : detail::SentAs<Oid::Inferred> {};

template <class T>
struct Codec<std::optional<T>> {
  static Oid type() { return Codec<T>::type(); }
  static bool read(const Cell& cell, std::optional<T>& value)
    requires Readable<T>
  {
    return Codec<T>::read(cell, value.emplace(T{}));
  }
};

template <class T, std::size_t Extent>
struct Codec<std::span<T, Extent>> : detail::ArrayWriter<std::remove_const_t<T>> {};

template <class T>
struct Codec<std::vector<T>> : detail::ArrayWriter<T> {
  static bool read(const Cell& cell, std::vector<T>& values)
    requires Readable<T>
  {
    const auto elements = detail::read_array(cell);
    if (!elements) return false;
    values.clear();
    for (const auto& element : *elements) {
      T value{};
      if (!detail::read_field(element, value)) return false;
      values.push_back(std::move(value));
    }
    return true;
  }
};

}  // namespace velunda::pg
