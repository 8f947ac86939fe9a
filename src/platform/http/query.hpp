#pragma once

#include <array>
#include <concepts>
#include <span>
#include <string>
#include <string_view>

#include "platform/record_reading.hpp"
#include "platform/result.hpp"
#include "platform/text/number.hpp"

namespace velunda::http {

// One decoded value of a query string or a path: a string, an integer, "true" or "false", a Uuid, an enumeration's
// word, or an optional of these. An empty text is a value like any other, never an absent one.
template <class T>
Result<T> read_scalar(std::string_view text) {
  if constexpr (record::is_optional<T>) {
    auto value = TRY_SYNC(read_scalar<typename T::value_type>(text));
    return T(std::move(value));
  } else if constexpr (std::same_as<T, bool>) {
    if (text != "true" && text != "false") return fail("provided string was not `true` or `false`");
    return text == "true";
  } else if constexpr (std::integral<T>) {
    return text::parse_int<T>(text);
  } else if constexpr (std::same_as<T, Uuid>) {
    return record::read_uuid(text);
  } else if constexpr (record::Enum<T>) {
    return record::read_word<T>(text);
  } else {
    static_assert(std::same_as<T, std::string>, "this type cannot be read from a URL");
    return std::string(text);
  }
}

namespace detail {

struct Parameter {
  std::string_view name;
  bool required;
  Result<> (*read)(std::string_view text, void* record);
};

template <class T, class Member>
Result<> read_parameter(std::string_view text, void* record) {
  Member::of(*static_cast<T*>(record)) = TRY_SYNC(read_scalar<typename Member::Type>(text));
  return {};
}

template <class T>
inline constexpr auto parameters = [] {
  static_assert(record::size<T> <= record::max_members);
  std::array<Parameter, record::size<T>> all{};
  record::for_each_member<T>([&]<class Member>(Member) {
    all[Member::index] = {Member::name, record::is_required<Member>, &read_parameter<T, Member>};
  });
  return all;
}();

Result<> read_parameters(std::string_view query, std::span<const Parameter> known, void* record);

}  // namespace detail

// `query` is what follows the "?", still encoded. Unknown parameters are skipped. A known one that is repeated, does
// not parse, or is missing and neither optional nor `defaulted`, is refused by name.
template <record::Record T>
Result<T> read_query(std::string_view query) {
  T value{};
  TRY_SYNC(detail::read_parameters(query, detail::parameters<T>, &value));
  return value;
}

}  // namespace velunda::http
