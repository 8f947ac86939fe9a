/*
 * Settles which rows a listing shows and writes the SQL text that counts and fetches them.
 * Conditions gathered in one builder go into both queries, so the count and the data use the same
 * filter. Placeholders are numbered as conditions are added, and the caller binds values in that
 * order.
 */
#include "domain/pagination.hpp"

#include <algorithm>

#include <fmt/format.h>

#include "platform/text/text.hpp"

namespace velunda::domain {

Page Page::requested(std::optional<std::int64_t> limit, std::optional<std::int64_t> offset) {
  return {std::clamp<std::int64_t>(limit.value_or(20), 1, 100), std::max<std::int64_t>(offset.value_or(0), 0)};
}

// With 45 rows an offset of 100 becomes 44; with no rows the inner max keeps it at 0 instead of
// -1.
Page Page::within(std::int64_t total_count) const {
  return {limit, std::min(offset, std::max<std::int64_t>(total_count - 1, 0))};
}

std::string_view QueryBuilder::resolve_sort_column(std::optional<std::string_view> requested,
                                                   std::span<const SortColumn> whitelist, std::string_view fallback) {
  // The requested text itself is not returned, only a column of the whitelist or the fallback, so
  // the result can be joined into SQL.
  const auto found = std::ranges::find(whitelist, requested.value_or(""), &SortColumn::name);
  return found == whitelist.end() ? fallback : found->column;
}

QueryBuilder::Filter QueryBuilder::build_permission_filter(std::string_view alias, std::string_view key_column,
                                                           std::string_view grant_table, std::size_t first_index) {
  using fmt::arg;
  // The outer parentheses keep the ORs together when other conditions are joined on with AND. The
  // account is used twice but bound once: from index 3 it is $3, the groups are $4, and next_index
  // is 5.
  return {fmt::format(R"(({a}.created_by = ${account}
      OR EXISTS (SELECT 1 FROM {t} WHERE {k} = {a}.id AND subject_type = 'user' AND subject_id = ${account}
                 AND can_read AND (expires_at IS NULL OR expires_at > NOW()))
      OR EXISTS (SELECT 1 FROM {t} _pf WHERE _pf.{k} = {a}.id AND _pf.subject_type = 'group'
                 AND _pf.subject_id = ANY(${groups}) AND _pf.can_read
                 AND (_pf.expires_at IS NULL OR _pf.expires_at > NOW()))))",
                      arg("a", alias), arg("k", key_column), arg("t", grant_table), arg("account", first_index),
                      arg("groups", first_index + 1)),
          first_index + 2};
}

std::size_t PaginatedQueryBuilder::add_condition(std::string_view condition) {
  // Each "{}" in one condition gets the same number: at index 3, "a = {} OR b = {}" becomes "a =
  // $3 OR b = $3".
  conditions_.push_back(text::replace_all(condition, "{}", fmt::format("${}", param_index)));
  return param_index++;
}

void PaginatedQueryBuilder::add_raw_condition(std::string_view condition) { conditions_.emplace_back(condition); }

void PaginatedQueryBuilder::set_sort(std::string_view column, std::string_view order) {
  sort_column_ = column;
  sort_order_ = order;
}

std::string PaginatedQueryBuilder::build_data_sql(std::string_view select_list, std::string_view from_clause) const {
  // Needs at least one condition and a sort column, or the SQL is malformed.
  return fmt::format("SELECT {} FROM {} WHERE {} ORDER BY {} {} LIMIT ${} OFFSET ${}", select_list, from_clause,
                     fmt::join(conditions_, " AND "), sort_column_, sort_order_, param_index, param_index + 1);
}

std::string PaginatedQueryBuilder::build_count_sql(std::string_view from_clause) const {
  return fmt::format("SELECT COUNT(*) FROM {} WHERE {}", from_clause, fmt::join(conditions_, " AND "));
}

}  // namespace velunda::domain
