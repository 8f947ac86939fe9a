#pragma once

#include "platform/json/read.hpp"
#include "platform/json/write.hpp"
#include "platform/pg/codec.hpp"

// JSON is sent as JSONB, and read from JSONB and JSON columns. SQL's NULL is an empty optional, not JSON's null.
namespace velunda::pg {

// Anything that the JSON writer (or, in a result, the JSON reader) takes.
template <class T>
struct Jsonb {
  T value;

  bool operator==(const Jsonb&) const = default;
};

namespace detail {

inline constexpr char jsonb_version = 1;

inline std::optional<std::string_view> read_json_text(const Cell& cell) {
  if (cell.type == Oid::Jsonb && cell.bytes->starts_with(jsonb_version)) return cell.bytes->substr(1);
  return cell.type == Oid::Json ? cell.bytes : std::nullopt;
}

template <class T>
struct JsonCodec : SentAs<Oid::Jsonb> {
  static void write(std::string& out, const T& value) {
    out += jsonb_version;
    json::write(out, value);
  }

  static bool read(const Cell& cell, T& value) {
    const auto text = read_json_text(cell);
    if (!text) return false;
    auto parsed = json::read<T>(*text);
    if (!parsed) return false;
    value = *std::move(parsed);
    return true;
  }
};

}  // namespace detail

template <>
struct Codec<json::Value> : detail::JsonCodec<json::Value> {};

// Read as the database spells it, unparsed.
template <>
struct Codec<json::Raw> : detail::JsonCodec<json::Raw> {
  static bool read(const Cell& cell, json::Raw& value) {
    const auto text = detail::read_json_text(cell);
    if (text) value.text = *text;
    return text.has_value();
  }
};

template <class T>
struct Codec<Jsonb<T>> : detail::SentAs<Oid::Jsonb> {
  static void write(std::string& out, const Jsonb<T>& json) { detail::JsonCodec<T>::write(out, json.value); }
  static bool read(const Cell& cell, Jsonb<T>& json) { return detail::JsonCodec<T>::read(cell, json.value); }
};

}  // namespace velunda::pg
