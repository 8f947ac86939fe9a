#pragma once

#include <concepts>
#include <cstdint>
#include <string>
#include <string_view>
#include <vector>

#include "platform/json/fwd.hpp"
#include "platform/record.hpp"
#include "platform/time/timestamp.hpp"
#include "platform/uuid.hpp"

namespace velunda::openapi {

struct Property;

// An OpenAPI 3.0 schema. One with no member set admits any value.
struct Schema {
  std::string reference;  // the name of a component schema
  std::string type;
  std::string format;
  std::string description;
  bool nullable = false;
  bool non_negative = false;
  std::vector<std::string> words;    // the values of an enumeration
  std::vector<Schema> element;       // at most one: an array's items, or a map's values
  std::vector<Property> properties;  // in declared order

  // Corrections to a schema that `schema_of` derived. Properties go by their JSON names, and must exist.
  Schema& describe(std::string_view property, std::string text);
  Schema& retype(std::string_view property, Schema schema);
  Schema& require(std::string_view property, bool required = true);
};

struct Property {
  std::string name;
  Schema schema;
  bool required = true;
};

Schema ref(std::string_view name);
Schema array_of(Schema items);
Schema nullable(Schema schema);

// The schema of a member of type T; records and enumerations are referred to by name.
template <class T>
Schema type_of() {
  if constexpr (record::is_optional<T>)
    return nullable(type_of<typename T::value_type>());
  else if constexpr (record::is_vector<T>)
    return array_of(type_of<typename T::value_type>());
  else if constexpr (std::same_as<T, json::Value> || std::same_as<T, json::Raw>)
    return {};
  else if constexpr (record::Record<T>)
    return ref(record::name<T>);
  else if constexpr (record::Enum<T>)
    return ref(record::enum_name<T>);
  else if constexpr (requires { typename T::mapped_type; })
    return {.type = "object", .element = {type_of<typename T::mapped_type>()}};
  else if constexpr (std::same_as<T, Uuid>)
    return {.type = "string", .format = "uuid"};
  else if constexpr (std::same_as<T, Timestamp>)
    return {.type = "string", .format = "date-time"};
  else if constexpr (std::same_as<T, bool>)
    return {.type = "boolean"};
  else if constexpr (std::integral<T>)
    return {.type = "integer", .format = sizeof(T) > 4 ? "int64" : "int32", .non_negative = std::unsigned_integral<T>};
  else if constexpr (std::floating_point<T>)
    return {.type = "number", .format = "double"};
  else if constexpr (std::convertible_to<T, std::string_view>)
    return {.type = "string"};
  else
    return openapi_type(std::type_identity<T>{});  // a type with a JSON form of its own says what it is
}

// A record or an enumeration written out.
template <record::Record T>
Schema schema_of() {
  Schema schema{.type = "object"};
  record::for_each_member<T>([&]<class M>(M) {
    using Type = M::Type;
    if constexpr (M::options.flatten) {
      for (auto& property : schema_of<Type>().properties) schema.properties.push_back(std::move(property));
    } else {
      const bool required = !record::is_optional<Type> && !M::options.defaulted;
      schema.properties.push_back({std::string(M::name), type_of<Type>(), required});
    }
  });
  return schema;
}

template <record::Enum E>
Schema schema_of() {
  Schema schema{.type = "string"};
  for (const auto& word : record::words<E>) schema.words.emplace_back(word.text);
  return schema;
}

}  // namespace velunda::openapi
