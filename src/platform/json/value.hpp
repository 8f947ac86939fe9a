#pragma once

#include <cstdint>
#include <optional>
#include <string_view>

#include <nlohmann/json.hpp>

#include "platform/json/fwd.hpp"
#include "platform/record.hpp"
#include "platform/result.hpp"
#include "platform/time/timestamp.hpp"
#include "platform/uuid.hpp"

// Read a Value with `parse` and write it with platform/json/write.hpp: its own `parse` and `dump` throw, have no depth
// limit and spell numbers differently.
namespace velunda::json {

// Integers within 64 bits stay exact, and any other number is a double. Of a repeated member the last one stays.
Result<Value, ReadError> parse(std::string_view text);

// Null where `value` is no object or lacks the member, so that calls nest.
const Value& member(const Value& value, std::string_view name);

// Nothing where the member is missing or of another kind. The view points into `value`.
std::optional<std::string_view> string_at(const Value& value, std::string_view name);

}  // namespace velunda::json

// These go into a Value in the form in which they are written: Value{{"id", id}, {"at", Timestamp::now()}}.
template <class T>
  requires std::same_as<T, velunda::Uuid> || std::same_as<T, velunda::Timestamp>
struct nlohmann::adl_serializer<T> {
  static void to_json(auto& value, const T& from) { value = from.to_string(); }
};

template <velunda::record::Enum E>
struct nlohmann::adl_serializer<E> {
  static void to_json(auto& value, E from) { value = velunda::to_word(from); }
};

template <class T>
struct nlohmann::adl_serializer<std::optional<T>> {
  static void to_json(auto& value, const std::optional<T>& from) {
    if (from) value = *from;
  }
};
