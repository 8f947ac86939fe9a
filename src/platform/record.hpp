#pragma once

#include <algorithm>
#include <array>
#include <optional>
#include <string_view>
#include <tuple>
#include <type_traits>
#include <utility>
#include <vector>

#include <boost/preprocessor/control/iif.hpp>
#include <boost/preprocessor/punctuation/is_begin_parens.hpp>
#include <boost/preprocessor/seq/for_each.hpp>
#include <boost/preprocessor/variadic/to_seq.hpp>

// A record is described once, and that description drives the JSON reader and writer, the query-string reader,
// the row decoder and the OpenAPI schema:
//
//   struct Webhook { Uuid id; std::string kind; std::optional<std::string> last_error; bool is_active = true; };
//   VELUNDA_RECORD(Webhook, CamelCase, id, (kind, .name = "type"), (last_error, .omit_absent = true),
//                  (is_active, .defaulted = true));
//
// The macro stands in the record's namespace; a class template puts its `template <...>` line before it.

namespace velunda::record {

enum class Naming { SnakeCase, CamelCase };

struct Options {
  std::string_view name;     // the name on the wire, where the record's naming does not give it
  bool defaulted = false;    // may be missing on reading, and then keeps its initial value
  bool omit_absent = false;  // an empty optional is left out instead of being written as null
  bool flatten = false;      // a record whose members are written in place of this one
};

class WireName {
 public:
  constexpr WireName(std::string_view text, Naming naming) {
    bool capital = false;
    for (const char c : text) {
      if (c == '_' && naming == Naming::CamelCase) {
        capital = true;
        continue;
      }
      chars_.at(size_++) = std::exchange(capital, false) && c >= 'a' ? static_cast<char>(c - 'a' + 'A') : c;
    }
  }
  constexpr std::string_view view() const { return {chars_.data(), size_}; }

 private:
  std::array<char, 64> chars_{};
  std::size_t size_ = 0;
};

template <class Owner, class T>
struct Field {
  using Type = T;

  constexpr Field(T Owner::* member, std::string_view id, Naming naming, Options chosen)
      : pointer(member),
        identifier(id),
        name(chosen.name.empty() ? WireName(id, naming) : WireName(chosen.name, Naming::SnakeCase)),
        options(chosen) {}

  T Owner::* pointer;
  std::string_view identifier;
  WireName name;
  Options options;
};

// "domain::Page<T>" is "Page".
constexpr std::string_view bare_name(std::string_view spelled) {
  spelled = spelled.substr(0, spelled.find('<'));
  return spelled.substr(spelled.rfind(':') + 1);
}

template <class T>
concept Record = requires { describe_record(std::type_identity<T>{}); };

template <Record T>
inline constexpr auto description = describe_record(std::type_identity<T>{});

template <Record T>
inline constexpr std::string_view name = std::get<0>(description<T>);

template <Record T>
inline constexpr std::size_t size = std::tuple_size_v<decltype(description<T>)> - 1;

// What a visitor learns of the member at `Index`; all of it is usable in `if constexpr`.
template <Record T, std::size_t Index>
struct Member {
  static constexpr const auto& field = std::get<Index + 1>(description<T>);
  using Type = std::remove_cvref_t<decltype(field)>::Type;
  static constexpr std::size_t index = Index;
  static constexpr std::string_view identifier = field.identifier;  // as in C++, and as a column
  static constexpr std::string_view name = field.name.view();       // as in JSON and in a query string
  static constexpr Options options = field.options;

  static constexpr auto& of(auto& record) { return record.*field.pointer; }
};

// Calls `visit(Member<T, I>{})` for every member, in declared order.
template <Record T>
constexpr void for_each_member(auto&& visit) {
  [&]<std::size_t... I>(std::index_sequence<I...>) {
    (visit(Member<T, I>{}), ...);
  }(std::make_index_sequence<size<T>>{});
}

// An enumeration that is stored and sent as words:
//
//   VELUNDA_ENUM(SubjectType, {User, "user"}, {Group, "group"});
template <class E>
concept Enum = requires { describe_enum(std::type_identity<E>{}); };

template <class E>
struct Word {
  E value;
  std::string_view text;
};

template <Enum E>
inline constexpr std::string_view enum_name = describe_enum(std::type_identity<E>{}).first;

template <Enum E>
inline constexpr auto words = describe_enum(std::type_identity<E>{}).second;

template <class T>
inline constexpr bool is_optional = false;
template <class T>
inline constexpr bool is_optional<std::optional<T>> = true;

template <class T>
inline constexpr bool is_vector = false;
template <class T>
inline constexpr bool is_vector<std::vector<T>> = true;

}  // namespace velunda::record

namespace velunda {

template <record::Enum E>
constexpr std::string_view to_word(E value) {
  return std::ranges::find(record::words<E>, value, &record::Word<E>::value)->text;
}

template <record::Enum E>
constexpr std::optional<E> from_word(std::string_view text) {
  const auto found = std::ranges::find(record::words<E>, text, &record::Word<E>::text);
  return found == record::words<E>.end() ? std::nullopt : std::optional(found->value);
}

}  // namespace velunda

#define VELUNDA_FIELD(member, ...) \
  ::velunda::record::Field(&Described::member, #member, naming, ::velunda::record::Options{__VA_ARGS__})
#define VELUNDA_FIELD_WITH_OPTIONS(list) VELUNDA_FIELD list
#define VELUNDA_NEXT_FIELD(r, data, member) \
  , BOOST_PP_IIF(BOOST_PP_IS_BEGIN_PARENS(member), VELUNDA_FIELD_WITH_OPTIONS, VELUNDA_FIELD)(member)

#define VELUNDA_RECORD(Type, Case, ...)                                                                         \
  [[maybe_unused]] constexpr auto describe_record([[maybe_unused]] std::type_identity<Type> described) {        \
    using Described = typename decltype(described)::type;                                                       \
    constexpr auto naming = ::velunda::record::Naming::Case;                                                    \
    return std::tuple{::velunda::record::bare_name(#Type)                                                       \
                          BOOST_PP_SEQ_FOR_EACH(VELUNDA_NEXT_FIELD, _, BOOST_PP_VARIADIC_TO_SEQ(__VA_ARGS__))}; \
  }                                                                                                             \
  static_assert(true)

#define VELUNDA_ENUM(Type, ...)                                                    \
  [[maybe_unused]] constexpr auto describe_enum(std::type_identity<Type>) {        \
    using enum Type;                                                               \
    return std::pair{::velunda::record::bare_name(#Type),                          \
                     std::to_array<::velunda::record::Word<Type>>({__VA_ARGS__})}; \
  }                                                                                \
  static_assert(true)
