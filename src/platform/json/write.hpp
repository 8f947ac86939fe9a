#pragma once

#include <array>
#include <concepts>
#include <cstdint>
#include <string>
#include <string_view>

#include "platform/json/fwd.hpp"
#include "platform/record.hpp"
#include "platform/time/timestamp.hpp"
#include "platform/uuid.hpp"

// Compact JSON, always valid UTF-8: broken sequences in a string become U+FFFD. A double that is not finite is null.
//
// A type takes a form of its own through a function beside it, which wins over a record description:
//
//   void write_json(std::string& out, const Money& money) { json::write(out, money.to_string()); }
namespace velunda::json {

// Appends to `out`.
template <class T>
void write(std::string& out, const T& value);

namespace detail {

void write_string(std::string& out, std::string_view text);
void write_number(std::string& out, std::int64_t number);
void write_number(std::string& out, std::uint64_t number);
void write_number(std::string& out, double number);
void write_value(std::string& out, const Value& value);
void write_value(std::string& out, const OrderedValue& value);
std::string indent(std::string_view json);

// Every element is followed by a comma, and the bracket takes the place of the last.
inline void close(std::string& out, char bracket) {
  if (out.back() == ',') {
    out.back() = bracket;
  } else {
    out += bracket;
  }
}

template <class Member>
inline constexpr auto key = [] {
  std::array<char, Member::name.size() + 3> chars{'"'};
  Member::name.copy(&chars[1], Member::name.size());
  chars[chars.size() - 2] = '"';
  chars.back() = ':';
  return chars;
}();

template <record::Record T>
void write_members(std::string& out, const T& record) {
  record::for_each_member<T>([&]<class Member>(Member) {
    const auto& value = record.*Member::field.pointer;
    if constexpr (Member::options.omit_absent) {
      if (!value) return;
    }
    if constexpr (Member::options.flatten) {
      write_members(out, value);
    } else {
      out.append(key<Member>.data(), key<Member>.size());
      json::write(out, value);
      out += ',';
    }
  });
}

void write_object(std::string& out, const auto& map) {
  out += '{';
  for (const auto& [name, value] : map) {
    write_string(out, name);
    out += ':';
    json::write(out, value);
    out += ',';
  }
  close(out, '}');
}

void write_array(std::string& out, const auto& elements) {
  out += '[';
  for (const auto& element : elements) {
    json::write(out, element);
    out += ',';
  }
  close(out, ']');
}

}  // namespace detail

template <class T>
void write(std::string& out, const T& value) {
  if constexpr (std::same_as<T, Value> || std::same_as<T, OrderedValue>) {
    detail::write_value(out, value);  // first, since a Value converts to anything
  } else if constexpr (requires { write_json(out, value); }) {
    write_json(out, value);
  } else if constexpr (std::same_as<T, Raw>) {
    out += value.text;
  } else if constexpr (std::same_as<T, std::nullptr_t>) {
    out += "null";
  } else if constexpr (std::same_as<T, bool>) {
    out += value ? "true" : "false";
  } else if constexpr (std::signed_integral<T>) {
    detail::write_number(out, std::int64_t{value});
  } else if constexpr (std::unsigned_integral<T>) {
    detail::write_number(out, std::uint64_t{value});
  } else if constexpr (std::same_as<T, double>) {
    detail::write_number(out, value);
  } else if constexpr (std::convertible_to<const T&, std::string_view>) {
    detail::write_string(out, value);
  } else if constexpr (std::same_as<T, Uuid> || std::same_as<T, Timestamp>) {
    value.append_to(out += '"');
    out += '"';
  } else if constexpr (record::Enum<T>) {
    detail::write_string(out, to_word(value));
  } else if constexpr (record::is_optional<T>) {
    value ? json::write(out, *value) : json::write(out, nullptr);
  } else if constexpr (record::Record<T>) {
    detail::write_members(out += '{', value);
    detail::close(out, '}');
  } else if constexpr (requires { typename T::mapped_type; }) {
    detail::write_object(out, value);
  } else {
    static_assert(std::ranges::range<T>, "describe this type with VELUNDA_RECORD, or give it a write_json");
    detail::write_array(out, value);
  }
}

template <class T>
std::string to_string(const T& value) {
  std::string out;
  json::write(out, value);
  return out;
}

// One member or element a line, indented by two spaces; no line end after the last.
template <class T>
std::string to_pretty_string(const T& value) {
  return detail::indent(json::to_string(value));
}

}  // namespace velunda::json
