/*
 * Keeps header names in lower case as lines come in and lowers each name that is asked for, so a
 * lookup is a plain comparison.
 */
#include "support/message.hpp"

#include <algorithm>
#include <cctype>

namespace velunda::test {
namespace {

std::string lower(std::string_view text) {
  std::string out(text);
  // The parameter is unsigned because std::tolower is undefined for a negative char.
  std::ranges::transform(out, out.begin(), [](unsigned char c) { return static_cast<char>(std::tolower(c)); });
  return out;
}

}  // namespace

std::string Message::header(std::string_view name) const {
  const auto values = header_values(name);
  return values.empty() ? "" : values.front();
}

std::vector<std::string> Message::header_values(std::string_view name) const {
  const auto wanted = lower(name);
  std::vector<std::string> values;
  for (const auto& [key, value] : headers)
    if (key == wanted) values.push_back(value);
  return values;
}

void Message::add_header_line(std::string_view line) {
  // The first colon splits the line: "Host: a:80" gives "host" and "a:80". Spaces at the end of a
  // value stay.
  const auto colon = line.find(':');
  if (colon == std::string_view::npos) return;
  auto value = line.substr(colon + 1);
  while (value.starts_with(' ')) value.remove_prefix(1);
  while (value.ends_with('\n') || value.ends_with('\r')) value.remove_suffix(1);
  headers.emplace_back(lower(line.substr(0, colon)), value);
}

}  // namespace velunda::test
