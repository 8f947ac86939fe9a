/*
 * Brings stored terms and typed queries to the same form by sending both through
 * `normalize_for_search`, so that they can be compared as plain strings.
 */
#include "services/fill_service/search_terms.hpp"

#include "platform/json/value.hpp"
#include "platform/text/text.hpp"
#include "platform/text/transliterate.hpp"

namespace velunda::services::fill_service {
namespace {

void add_term(std::vector<std::string>& terms, std::string_view text) {
  if (auto term = normalize_for_search(text); !term.empty()) terms.push_back(std::move(term));
}

}  // namespace

std::string normalize_for_search(std::string_view text) {
  // Lower-casing covers only ASCII letters, so it has to come after the transliteration.
  return text::ascii_lower(text::trim(text::transliterate(text)));
}

std::vector<std::string> query_terms(std::string_view query) {
  std::vector<std::string> terms;
  for (const auto word : text::split_words(query)) add_term(terms, word);
  return terms;
}

std::optional<std::vector<std::string>> summary_terms(const json::Value& summary) {
  const auto& listed = json::member(summary, "terms");
  if (!listed.is_array()) return std::nullopt;
  std::vector<std::string> terms;
  // Entries that are not strings are skipped. An array without usable ones gives an empty list,
  // not the nullopt of a missing array.
  for (const auto& term : listed)
    if (term.is_string()) add_term(terms, term.get_ref<const std::string&>());
  return terms;
}

}  // namespace velunda::services::fill_service
