#pragma once

#include <array>
#include <span>
#include <string>
#include <string_view>

#include "platform/record.hpp"
#include "platform/result.hpp"
#include "platform/uuid.hpp"

// What the readers of JSON and of query strings have in common, so that they refuse in the same words.
namespace velunda::record {

template <class Member>
inline constexpr bool is_required = !Member::options.defaulted && !is_optional<typename Member::Type>;

// Readers keep the members that they have seen in a bit set of this size.
inline constexpr std::size_t max_members = 64;

std::string missing_field(std::string_view member);
std::string duplicate_field(std::string_view member);
std::string unknown_variant(std::string_view text, std::span<const std::string_view> known);

Result<Uuid> read_uuid(std::string_view text);

template <Enum E>
Result<E> read_word(std::string_view text) {
  if (const auto value = from_word<E>(text)) return *value;
  std::array<std::string_view, words<E>.size()> known;
  for (std::size_t i = 0; i < known.size(); ++i) known[i] = words<E>[i].text;
  return fail(unknown_variant(text, known));
}

}  // namespace velunda::record
