#pragma once

#include <optional>
#include <string>
#include <string_view>
#include <vector>

#include "platform/json/fwd.hpp"

// What a fill is found by and what a person types are brought to one form, so that accents, letter case and script
// do not count. All of this transliterates, and so belongs off the loops.
namespace velunda::services::fill_service {

// Lower-case ASCII without blanks at its ends. May be empty.
std::string normalize_for_search(std::string_view text);

// The words of a query, in its order, without those of which nothing is left.
std::vector<std::string> query_terms(std::string_view query);

// The strings in a summary's "terms", each kept whole; nothing if it has no such array.
std::optional<std::vector<std::string>> summary_terms(const json::Value& summary);

}  // namespace velunda::services::fill_service
