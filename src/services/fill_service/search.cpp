/*
 * Finds fills by search terms or by the start of a case number, among those the actor may read.
 * Both ways first get a read filter from `PermissionService` and build it into the WHERE clause,
 * so unreadable fills are neither returned nor counted. `search` builds one `Matches` for its
 * count and its page, which keeps the two on the same condition.
 */
#include "services/fill_service/search.hpp"

#include "platform/pg/pg.hpp"
#include "services/permission_service/permission_service.hpp"

namespace velunda::services::fill_service {
namespace {

// The terms of $2 that occur in fill f.
constexpr std::string_view matching_terms =
    R"(unnest($2::text[]) AS search_term
       WHERE f.case_number ILIKE '%' || search_term || '%'
          OR EXISTS (SELECT FROM unnest(f.search_strings) AS s WHERE s ILIKE '%' || search_term || '%'))";

// The fills f that a search finds.
struct Matches {
  // The first two parameters must stay in this order, because the SQL names them as $1 and $2.
  // Later ones take the number that `add` returns: a plan id becomes $3, and the filter's values
  // follow it.
  Matches(Uuid workspace_id, const Search& wanted, const ReadFilter& readable) {
    params.add(workspace_id);
    params.add(wanted.terms);
    if (wanted.plan_id) condition += fmt::format(" AND f.parent_id = ${}", params.add(*wanted.plan_id));
    condition += readable.and_condition("f", params);
    // An empty list of terms unnests to no rows, so EXISTS is false and the search finds nothing.
    condition += fmt::format(" AND EXISTS (SELECT FROM {})", matching_terms);
  }

  std::string condition = "f.workspace_id = $1 AND f.kind = 'fill'";
  pg::Params params;
};

// A count that fails is 0, and the search goes on.
Task<std::int64_t> count_matches(pg::Transaction& tx, const Matches& matches) {
  // Postgres refuses further statements in a transaction once one has failed. The count goes
  // through `attempt` so that the page can still be fetched.
  const auto counted = co_await tx.attempt([&] {
    return tx.fetch_one<std::int64_t>("SELECT COUNT(*) FROM strips f WHERE " + matches.condition, matches.params);
  });
  co_return counted.value_or(0);
}

Task<pg::Result<std::vector<FillSearchResult>>> best_matches(pg::Transaction& tx, const Matches& matches,
                                                             domain::Page page) {
  // A fill that matches two terms comes before one that matches a single term, however recent; a
  // repeated term counts once. The left joins keep fills whose plan or creator is not found.
  const auto sql = fmt::format(
      R"(SELECT f.id AS fill_id, COALESCE(f.case_number, '') AS case_number, f.parent_id AS plan_id,
                COALESCE(p.name, 'Unknown Plan') AS plan_name, f.path, COALESCE(a.email, 'unknown') AS created_by,
                f.created_at, f.updated_at, (SELECT COUNT(DISTINCT search_term)::int FROM {}) AS match_count,
                COALESCE(f.summary->>'highlights', '') AS highlights_summary
         FROM strips f LEFT JOIN strips p ON p.id = f.parent_id AND p.kind = 'plan' AND p.workspace_id = $1
                       LEFT JOIN account a ON a.id = f.created_by
         WHERE {} ORDER BY match_count DESC, f.updated_at DESC LIMIT ${} OFFSET ${})",
      matching_terms, matches.condition, matches.params.size() + 1, matches.params.size() + 2);
  // Limit and offset follow the shared parameters: after three of those they are $4 and $5.
  return tx.fetch_all<FillSearchResult>(sql, matches.params, page.limit, page.offset);
}

Task<AppResult<ReadFilter>> readable_fills(pg::Transaction& tx, domain::Actor actor) {
  co_return co_await PermissionService::fill_read_access_filter(tx, actor) | or_internal("Permission check failed");
}

}  // namespace

Task<AppResult<domain::PaginatedResponse<FillSearchResult>>> search(pg::Transaction& tx, domain::Actor actor,
                                                                    const Search& wanted) {
  const auto readable = TRY(co_await readable_fills(tx, actor));
  const Matches matches(actor.workspace_id, wanted, readable);
  const auto total = co_await count_matches(tx, matches);
  const auto page = wanted.page.within(total);
  auto items = TRY(co_await best_matches(tx, matches, page) | or_internal("Search failed"));
  co_return page.of(std::move(items), total);
}

Task<AppResult<std::optional<std::string>>> find_by_case_number(pg::Transaction& tx, domain::Actor actor,
                                                                std::string_view prefix) {
  const auto readable = TRY(co_await readable_fills(tx, actor));
  pg::Params params;
  params.add(actor.workspace_id);
  params.add(prefix);
  // `and_condition` adds its values to `params` while this text is built, so the query must run
  // afterwards. Unlike the ILIKE of `search`, LIKE minds upper and lower case.
  const auto sql = fmt::format(
      "SELECT f.id FROM strips f WHERE f.kind = 'fill' AND f.workspace_id = $1 AND f.case_number LIKE $2 || '%'{} "
      "LIMIT 1",
      readable.and_condition("f", params));
  co_return co_await tx.fetch_optional<std::string>(sql, params) | or_internal("DB error");
}

}  // namespace velunda::services::fill_service
