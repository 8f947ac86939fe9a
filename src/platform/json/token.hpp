#pragma once

#include <algorithm>
#include <string_view>

namespace velunda::json::detail {

// The string literal, number or word with which a text that is not empty begins, or else its first byte.
// Checks nothing.
inline std::string_view first_token(std::string_view json) {
  if (json.front() != '"') return json.substr(0, std::max(1UZ, json.find_first_of("\"{}[]:, \t\r\n")));
  std::size_t at = 1;
  while (at < json.size() && json[at] != '"') at += json[at] == '\\' ? 2 : 1;
  return json.substr(0, at + 1);
}

}  // namespace velunda::json::detail
