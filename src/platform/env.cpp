/*
 * Reads and changes the process environment and fills it from a `.env` file. `load_dotenv`
 * searches from the working directory upwards, reads the file whole and pulls assignments from
 * `DotenvReader`, storing each before it asks for the next. A `$NAME` in a value is therefore
 * looked up in the environment itself, which by then holds what earlier lines have set.
 */
#include "platform/env.hpp"

#include <cstdlib>
#include <filesystem>
#include <fstream>
#include <sstream>

#include "platform/text/text.hpp"

namespace velunda::env {
namespace {

namespace fs = std::filesystem;

constexpr std::string_view blanks = " \t\r";
constexpr std::string_view name_characters = "ABCDEFGHIJKLMNOPQRSTUVWXYZabcdefghijklmnopqrstuvwxyz0123456789_";

struct Assignment {
  std::string name;
  std::string value;
};

// Yields one assignment at a time, so that a value can refer to the variables set above it.
class DotenvReader {
 public:
  // A byte order mark left in place would make the first name empty and end the loading at once.
  explicit DotenvReader(std::string_view text) : rest_(text) { accept("\uFEFF"); }

  // Nothing at the end of the text, and for a line that does not parse.
  std::optional<Assignment> next() {
    // At the end of the text `accept_line_end` succeeds without consuming anything, so the loop
    // needs its own check for emptiness.
    while (!rest_.empty() && accept_line_end()) {
    }
    accept("export ");
    take_any_of(blanks);
    const std::string_view name = take_any_of(std::string(name_characters) + '.');
    take_any_of(blanks);
    if (name.empty() || !accept("=")) return std::nullopt;

    std::string value;
    // After blanks a `#` starts a comment, so `A= # note` is empty; in `A=#note` it belongs to the
    // value.
    if (!take_any_of(blanks).empty() && accept_line_end()) return Assignment{std::string(name), ""};
    if (!read_value(value) || !accept_line_end()) return std::nullopt;
    return Assignment{std::string(name), std::move(value)};
  }

 private:
  std::string_view take(std::size_t count) {
    const std::string_view taken = rest_.substr(0, count);
    rest_.remove_prefix(taken.size());
    return taken;
  }

  // When nothing stops the search, `find` gives npos and `take` hands out all that is left.
  std::string_view take_any_of(std::string_view allowed) { return take(rest_.find_first_not_of(allowed)); }
  std::string_view take_until(char stop) { return take(rest_.find(stop)); }
  bool accept(std::string_view word) { return rest_.starts_with(word) && !take(word.size()).empty(); }

  bool accept_line_end() {
    take_any_of(blanks);
    if (rest_.starts_with('#')) take_until('\n');
    return rest_.empty() || accept("\n");
  }

  bool read_value(std::string& value) {
    bool quoted = false;
    // Quotes only switch a mode, so adjoining pieces form one value: `a"b c"'d'` gives `ab cd`.
    // Inside double quotes blanks and line breaks are kept.
    while (!rest_.empty() && (quoted || !(blanks.contains(rest_.front()) || rest_.starts_with('\n')))) {
      if (accept("\"")) {
        quoted = !quoted;
      } else if (!quoted && accept("'")) {
        value += take_until('\'');
        if (!accept("'")) return false;
      } else if (!read_character(value)) {
        return false;
      }
    }
    return !quoted;
  }

  bool read_character(std::string& value) {
    if (accept("${")) {
      value += get_or(take_until('}'), "");
      return accept("}");
    }
    if (accept("$")) {
      const std::string_view name = take_any_of(name_characters);
      value += name.empty() ? "$" : get_or(name, "");
    } else if (accept("\\n")) {
      value += '\n';
    } else {
      // Drops the backslash and keeps what follows it, so `\$` gives a plain dollar sign.
      accept("\\");
      value += take(1);
    }
    return true;
  }

  std::string_view rest_;
};

std::optional<fs::path> find_dotenv() {
  std::error_code ignored;
  for (fs::path directory = fs::current_path(ignored);; directory = directory.parent_path()) {
    if (fs::is_regular_file(directory / ".env", ignored)) return directory / ".env";
    // A root has no relative part, so the search ends once the root has been checked.
    if (!directory.has_relative_path()) return std::nullopt;
  }
}

}  // namespace

std::optional<std::string> get(std::string_view name) {
  const char* value = std::getenv(std::string(name).c_str());
  if (!value || !text::is_utf8(value)) return std::nullopt;
  return value;
}

std::string get_or(std::string_view name, std::string_view fallback) {
  return get(name).value_or(std::string(fallback));
}

Result<> set(std::string_view name, std::string_view value) {
  // A C string would end at the zero byte and silently store something shorter.
  if (name.contains('\0') || value.contains('\0') ||
      ::setenv(std::string(name).c_str(), std::string(value).c_str(), 1) != 0) {
    return fail(fmt::format("the environment cannot hold the variable \"{}\"",
                            text::replace_all(name, std::string_view("\0", 1), "\\0")));
  }
  return {};
}

void load_dotenv() {
  const auto path = find_dotenv();
  if (!path) return;
  std::ostringstream content;
  content << std::ifstream(*path).rdbuf();

  DotenvReader reader(content.view());
  while (const auto assignment = reader.next()) {
    // Asks `getenv` because `get` would take a value that is not UTF-8 for unset, and the file
    // would replace it. Of two lines with the same name, the first wins.
    if (!std::getenv(assignment->name.c_str()) && !set(assignment->name, assignment->value)) return;
  }
}

}  // namespace velunda::env
