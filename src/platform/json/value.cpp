/*
 * Looks members up without throwing: where one is missing, `member` returns a shared null, which
 * `string_at` then turns down as no string.
 */
#include "platform/json/value.hpp"

#include <utility>

#include "platform/json/read.hpp"

namespace velunda::json {

Result<Value, ReadError> parse(std::string_view text) { return read<Value>(text); }

const Value& member(const Value& value, std::string_view name) {
  // Static, so that the reference returned outlives the call.
  static const Value null;
  const auto found = value.find(name);
  return found == value.end() ? null : *found;
}

std::optional<std::string_view> string_at(const Value& value, std::string_view name) {
  const Value& found = member(value, name);
  if (!found.is_string()) return std::nullopt;
  return found.get_ref<const std::string&>();
}

}  // namespace velunda::json
