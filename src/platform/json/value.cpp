#include "platform/json/value.hpp"

#include <utility>

#include "platform/json/read.hpp"

namespace velunda::json {

Result<Value, ReadError> parse(std::string_view text) { return read<Value>(text); }

const Value& member(const Value& value, std::string_view name) {
  static const Value null;
  const auto found = value.find(name);
  return found == value.end() ? null : *found;
}

std::optional<std::string_view> string_at(const Value& value, std::string_view name) {
  const Value& found = member(value, name);
  if (!found.is_string()) return std::nullopt;
  return found.get_ref<const std::string&>();
}

std::optional<bool> bool_at(const Value& value, std::string_view name) {
  const Value& found = member(value, name);
  if (!found.is_boolean()) return std::nullopt;
  return found.get<bool>();
}

std::optional<std::int64_t> integer_at(const Value& value, std::string_view name) {
  const Value& found = member(value, name);
  if (!found.is_number_integer()) return std::nullopt;
  if (found.is_number_unsigned() && !std::in_range<std::int64_t>(found.get<std::uint64_t>())) return std::nullopt;
  return found.get<std::int64_t>();
}

}  // namespace velunda::json
