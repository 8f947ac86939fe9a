/*
 * Builds the texts of refusals; `read_word` wraps the one for an unknown word in its failure, and
 * `read_uuid` puts a prefix before the parser's own message.
 */
#include "platform/record_reading.hpp"

#include <fmt/format.h>

namespace velunda::record {

std::string missing_field(std::string_view member) { return fmt::format("missing field `{}`", member); }

std::string duplicate_field(std::string_view member) { return fmt::format("duplicate field `{}`", member); }

std::string unknown_variant(std::string_view text, std::span<const std::string_view> known) {
  // The backquotes between two words belong to the separator, so a single word needs no case of
  // its own.
  if (known.size() <= 2) return fmt::format("unknown variant `{}`, expected `{}`", text, fmt::join(known, "` or `"));
  return fmt::format("unknown variant `{}`, expected one of `{}`", text, fmt::join(known, "`, `"));
}

Result<Uuid> read_uuid(std::string_view text) {
  auto id = Uuid::parse(text);
  if (!id) return fail("UUID parsing failed: " + id.error().message);
  return id;
}

}  // namespace velunda::record
