/*
 * Checks that text is reduced to plain lower-case ASCII for searching, that a query is split into
 * terms of that form, and which characters case numbers use.
 */
#include "services/fill_service/search_terms.hpp"

#include <set>

#include <gmock/gmock.h>

#include "services/fill_service/new_fill.hpp"

namespace velunda::services::fill_service {
namespace {

TEST(SearchTerms, ArePlainLowerCaseAscii) {
  using Case = std::pair<std::string_view, std::string_view>;
  // White space is trimmed at the ends but kept inside, and invalid bytes are dropped, so the
  // result may be empty.
  for (const auto& [text, term] :
       {Case{"Café", "cafe"}, Case{"Cafe\u0301", "cafe"}, Case{" \u00a0Ünïcödé\t", "unicode"},
        Case{"Straße", "strasse"}, Case{"Łódź Ærø", "lodz aero"}, Case{"北京", "bei jing"}, Case{"Москва", "moskva"},
        Case{"Αθήνα", "athena"}, Case{"한", "han"}, Case{"ﬁ Ａ²", "fi a2"}, Case{"red  Apple_%", "red  apple_%"},
        Case{"😀 \u0301\ue000", ""}, Case{"a\xff!", "a!"}, Case{"", ""}})
    EXPECT_EQ(normalize_for_search(text), term) << text;
}

TEST(SearchTerms, OfAQueryAreItsWords) {
  // Words are split before they are transliterated, so "bei jing" stays one term. Repeated words
  // are kept.
  EXPECT_THAT(query_terms("  Café\u2003\u00a0au 😀\nlait au "), testing::ElementsAre("cafe", "au", "lait", "au"));
  EXPECT_THAT(query_terms("北京"), testing::ElementsAre("bei jing"));
}

TEST(CaseNumbers, UseTheirWholeAlphabetAndNothingElse) {
  std::set<char> seen;
  for (int i = 0; i < 200; ++i) {
    const auto number = generate_case_number();
    ASSERT_EQ(number.size(), 12U);
    seen.insert(number.begin(), number.end());
  }
  // The set is sorted, so this compares the whole alphabet. With 2400 characters drawn from 28,
  // one missing by chance is practically impossible if draws are even.
  EXPECT_EQ(std::string(seen.begin(), seen.end()), "2345679ACDEFGHJKLMNPQRTUVWXY");
}

}  // namespace
}  // namespace velunda::services::fill_service
