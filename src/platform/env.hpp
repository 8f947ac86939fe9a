#pragma once

#include <concepts>
#include <optional>
#include <string>
#include <string_view>

#include "platform/result.hpp"
#include "platform/text/number.hpp"

// The process environment. Change it only before other threads start.
namespace velunda::env {

// A value that is not UTF-8 counts as unset. An empty one is set.
std::optional<std::string> get(std::string_view name);
std::string get_or(std::string_view name, std::string_view fallback);

// `fallback` unless the variable reads as a T.
template <std::integral T>
T number_or(std::string_view name, T fallback) {
  return text::parse_int<T>(get_or(name, "")).value_or(fallback);
}

// Replaces a value already set. The error names the variable and never shows the value.
Result<> set(std::string_view name, std::string_view value);

// Loads the `.env` file of the working directory or of its nearest ancestor that has one. Variables already set keep
// their values. The first line that does not parse ends the loading silently.
//
//   export NAME=value    # "export" and the comment are optional
//   A='literal text'
//   B="escapes (\n \" \\ \$), ${NAME} and $NAME"
void load_dotenv();

}  // namespace velunda::env
