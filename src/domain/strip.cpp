/*
 * Checks strip ids and builds the relative paths of new strip files. Both path builders validate
 * each id before formatting, so no id can bring a slash or a dot into a path.
 */
#include "domain/strip.hpp"

#include "platform/text/text.hpp"

namespace velunda::domain {
namespace {

constexpr std::string_view id_characters = "ABCDEFGHIJKLMNOPQRSTUVWXYZabcdefghijklmnopqrstuvwxyz0123456789-_";

// The first character of `text`, as it is shown between single quotes.
std::string escape_first(std::string_view text) {
  // The length is given because the literal holds a NUL, which would otherwise end it. Both
  // strings pair by position: a tab is found at 3, where `short_forms` has 't', giving `\t`.
  constexpr std::string_view with_short_form{"'\\\0\t\n\r", 6};
  constexpr std::string_view short_forms = "'\\0tnr";
  if (const auto at = with_short_form.find(text.front()); at != std::string_view::npos) return {'\\', short_forms[at]};

  const auto shown = text::to_utf8_lossy(text::take_chars(text, 1));
  const char32_t character = text::pop_char(text);
  return text::is_printable(character) ? shown : fmt::format("\\u{{{:x}}}", std::uint32_t{character});
}

// Zero padding from the year down to the second makes the names sort by time as plain text.
std::string new_file_name() {
  const auto now = Timestamp::now().calendar();
  return fmt::format("strip_{:04}{:02}{:02}_{:02}{:02}{:02}.txt", now.year, now.month, now.day, now.hour, now.minute,
                     now.second);
}

}  // namespace

Result<> validate_strip_id(std::string_view id) {
  if (id.empty()) return fail("Strip ID cannot be empty");
  // Searches bytes, yet stops at the start of a character, since all before it is ASCII: in "aé"
  // it gives 1, where "é" begins.
  const auto foreign = id.find_first_not_of(id_characters);
  if (foreign == std::string_view::npos) return ok;
  return fail(fmt::format("Strip ID contains invalid character: '{}'", escape_first(id.substr(foreign))));
}

Result<std::string> generate_plan_path(std::string_view plan_id) {
  TRY_SYNC(validate_strip_id(plan_id));
  return fmt::format("plans/{}/{}", plan_id, new_file_name());
}

Result<std::string> generate_fill_path(std::string_view plan_id, std::string_view fill_id) {
  TRY_SYNC(validate_strip_id(plan_id));
  TRY_SYNC(validate_strip_id(fill_id));
  return fmt::format("fills/{}/{}/{}", plan_id, fill_id, new_file_name());
}

}  // namespace velunda::domain
