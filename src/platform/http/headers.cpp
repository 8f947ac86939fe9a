/*
 * Stores header fields in a flat list that is searched from the front, and checks names and values
 * for characters that may not be sent. `add` lowers the name, which is what lets `get` compare
 * exactly. Views returned by the look-ups point into the list, so a later `add` or `set` may
 * invalidate them.
 */
#include "platform/http/headers.hpp"

#include <algorithm>

#include "platform/text/text.hpp"

namespace velunda::http {

Headers::Headers(std::initializer_list<Header> fields) {
  for (const auto& [name, value] : fields) add(name, value);
}

std::optional<std::string_view> Headers::get(std::string_view name) const {
  const auto found = std::ranges::find(fields_, name, &Header::name);
  if (found == fields_.end()) return std::nullopt;
  return found->value;
}

std::optional<std::string_view> Headers::get_ascii(std::string_view name) const {
  const auto value = get(name);
  // Judges only the first field of that name; a later one is not tried. `is_header_value` lets
  // bytes above 127 through, hence the second test.
  if (!value || !is_header_value(*value) || std::ranges::any_of(*value, [](unsigned char c) { return c > 127; }))
    return std::nullopt;
  return value;
}

void Headers::add(std::string_view name, std::string value) {
  if (fields_.empty()) fields_.reserve(8);
  fields_.push_back({text::ascii_lower(name), std::move(value)});
}

void Headers::set(std::string_view name, std::string value) {
  // The replacement goes to the end of the list, not to the place of the field it replaces.
  std::erase_if(fields_, [&](const Header& field) { return text::equals_ignore_ascii_case(field.name, name); });
  add(name, std::move(value));
}

bool is_token(std::string_view text) {
  return !text.empty() && std::ranges::all_of(text, [](char c) {
    return (c >= 'a' && c <= 'z') || c == '-' || (c >= 'A' && c <= 'Z') || (c >= '0' && c <= '9') ||
           std::string_view("!#$%&'*+.^_`|~").contains(c);
  });
}

bool is_header_value(std::string_view text) {
  // Taken as unsigned, since bytes above 127 could otherwise be negative and pass for control
  // characters.
  return std::ranges::none_of(text, [](unsigned char c) { return (c < ' ' && c != '\t') || c == 127; });
}

}  // namespace velunda::http
