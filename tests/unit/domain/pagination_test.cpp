/*
 * Checks the SQL text and the bounds of paged lists. Conditions, permission filter and page share
 * one run of placeholder numbers, carried from one to the next by param_index.
 */
#include "domain/pagination.hpp"

#include <gmock/gmock.h>

namespace velunda::domain {
namespace {

TEST(Pagination, NumbersPlaceholdersAcrossConditionsFilterAndPage) {
  PaginatedQueryBuilder builder(1);
  // Both marks stand for one bound value and get the same number, $1.
  builder.add_condition("(f.a = {} OR f.b = {})");
  builder.add_raw_condition("f.deleted_at IS NULL");
  EXPECT_EQ(builder.build_count_sql("F"),
            "SELECT COUNT(*) FROM F WHERE (f.a = $1 OR f.b = $1) AND f.deleted_at IS NULL");

  const auto filter = QueryBuilder::build_permission_filter("f", "fill_id", "fill_permissions", builder.param_index);
  EXPECT_THAT(filter.condition,
              testing::AllOf(testing::StartsWith("(f.created_by = $2"), testing::HasSubstr("ANY($3)")));
  // The filter used $2 and $3. Without this step LIMIT would take numbers already in use.
  builder.param_index = filter.next_index;

  const SortColumn whitelist[] = {{"name", "f.name"}};
  // The whitelist match is case-sensitive, so "Name" falls back to f.id.
  builder.set_sort(QueryBuilder::resolve_sort_column("Name", whitelist, "f.id"), "ASC");
  EXPECT_THAT(builder.build_data_sql("S", "F"), testing::EndsWith("ORDER BY f.id ASC LIMIT $4 OFFSET $5"));
}

TEST(Pagination, HoldsThePageWithinItsBounds) {
  struct Case {
    std::optional<std::int64_t> limit, offset;
    std::int64_t total, expected_limit, expected_offset;
  };
  // A missing limit becomes 20, and others are held to 1 to 100. Offset 5 of 5 rows becomes 4, the
  // last row.
  for (const auto& c :
       {Case{{}, {}, 5, 20, 0}, Case{0, -3, 5, 1, 0}, Case{500, 5, 5, 100, 4}, Case{7, INT64_MAX, 0, 7, 0}}) {
    const auto page = Page::requested(c.limit, c.offset).within(c.total);
    EXPECT_EQ(std::pair(page.limit, page.offset), std::pair(c.expected_limit, c.expected_offset));
  }
}

}  // namespace
}  // namespace velunda::domain
