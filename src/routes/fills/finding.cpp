/*
 * Finds fills by search terms or by case number, limited to what the caller may read. A term
 * search normalizes the query, checks access to the workspace, opens a transaction and fetches the
 * caller's read filter. From these it builds one Matches, whose condition and parameters serve
 * both the count and the page of rows, so the total and the rows follow the same rule. The SQL
 * refers to parameters by number, so the order in which they are added is part of the contract
 * between these functions.
 */
#include "routes/fills/finding.hpp"

#include <fmt/ranges.h>

#include "domain/pagination.hpp"
#include "platform/async/runtime.hpp"
#include "routes/fills/records.hpp"
#include "routes/prelude.hpp"
#include "services/fill_service/search_terms.hpp"
#include "services/permission_service/permission_service.hpp"

namespace velunda::routes::fills {
namespace {

using services::PermissionService;
using services::ReadFilter;
using SearchPage = domain::PaginatedResponse<FillSearchResult>;

// The terms of $2 that occur in fill f.
constexpr std::string_view matching_terms =
    R"(unnest($2::text[]) AS search_term
       WHERE f.case_number ILIKE '%' || search_term || '%'
          OR EXISTS (SELECT FROM unnest(f.search_strings) AS s WHERE s ILIKE '%' || search_term || '%'))";

// The fills f that a search finds.
struct Matches {
  // The workspace must be added first and the terms second, because the fixed SQL text refers to
  // them as $1 and $2. The plan and the read filter take whatever numbers come next.
  Matches(const SearchFillsQuery& query, const std::vector<std::string>& terms, const ReadFilter& readable) {
    params.add(query.workspace_id);
    params.add(terms);
    // With a plan this appends f.parent_id = $3 and the filter's parameters start at $4. Without
    // one the filter's start at $3.
    if (query.plan_id) condition += fmt::format(" AND f.parent_id = ${}", params.add(*query.plan_id));
    condition += readable.and_condition("f", params);
    // One matching term is enough for a fill to be found. How many match only affects its rank.
    condition += fmt::format(" AND EXISTS (SELECT FROM {})", matching_terms);
  }

  std::string condition = "f.workspace_id = $1 AND f.kind = 'fill'";
  pg::Params params;
};

// A count that fails is 0, and the search goes on.
Task<std::int64_t> count_matches(pg::Transaction& tx, const Matches& matches) {
  // In PostgreSQL a failed statement makes the rest of its transaction unusable, so the count goes
  // through attempt() to leave the transaction fit for the query that follows.
  const auto counted = co_await tx.attempt([&] {
    return tx.fetch_one<std::int64_t>("SELECT COUNT(*) FROM strips f WHERE " + matches.condition, matches.params);
  });
  co_return counted.value_or(0);
}

Task<pg::Result<std::vector<FillSearchResult>>> best_matches(pg::Transaction& tx, const Matches& matches,
                                                             domain::Page page) {
  // Uses the term match a second time to rank: for the terms "ab" and "cd", a fill containing both
  // scores 2 and precedes one that scores 1, and ties go to the latest update. The left joins keep
  // fills whose plan or creator is not found. LIMIT and OFFSET take the numbers after the shared
  // parameters, so with three of those they are $4 and $5.
  const auto sql = fmt::format(
      R"(SELECT f.id AS fill_id, COALESCE(f.case_number, '') AS case_number, f.parent_id AS plan_id,
                COALESCE(p.name, 'Unknown Plan') AS plan_name, f.path, COALESCE(a.email, 'unknown') AS created_by,
                f.created_at, f.updated_at, (SELECT COUNT(DISTINCT search_term)::int FROM {}) AS match_count,
                COALESCE(f.summary->>'highlights', '') AS highlights_summary
         FROM strips f LEFT JOIN strips p ON p.id = f.parent_id AND p.kind = 'plan' AND p.workspace_id = $1
                       LEFT JOIN account a ON a.id = f.created_by
         WHERE {} ORDER BY match_count DESC, f.updated_at DESC LIMIT ${} OFFSET ${})",
      matching_terms, matches.condition, matches.params.size() + 1, matches.params.size() + 2);
  // The limit and offset are passed beside the shared parameters and in this order, to fit the
  // last two placeholders.
  return tx.fetch_all<FillSearchResult>(sql, matches.params, page.limit, page.offset);
}

// A failed permission lookup ends the request, so neither query runs without its read filter.
Task<AppResult<ReadFilter>> readable_fills(pg::Transaction& tx, domain::Actor actor) {
  co_return co_await PermissionService::fill_read_access_filter(tx, actor) | or_internal("Permission check failed");
}

Task<AppResult<Json<SearchPage>>> search_fills(AppState& state, const AuthenticatedUser& user,
                                               Query<SearchFillsQuery> query) {
  log::info("Searching fills for query: {}", query->q);
  const auto requested = domain::Page::requested(query->limit, query->offset);
  const auto terms = co_await async::blocking([&] { return services::fill_service::query_terms(query->q); });
  if (terms.empty()) co_return Json{requested.of<FillSearchResult>({}, 0)};
  log::debug("Normalized search terms: {}", terms);
  if (const auto access = user.require_workspace(query->workspace_id); !access)
    co_return forbidden(access.error().message);

  auto tx = TRY(co_await begin_in_workspace(state, query->workspace_id));
  const auto readable = TRY(co_await readable_fills(tx, {user.account_id, query->workspace_id}));
  const Matches matches(*query, terms, readable);
  const auto total = co_await count_matches(tx, matches);
  // The rows are read with the page fitted to the total, not with the one requested, so the count
  // has to come first.
  const auto page = requested.within(total);
  auto items = TRY(co_await best_matches(tx, matches, page) | or_internal("Search failed"));
  TRY(co_await tx.commit() | or_internal("Failed to commit transaction"));

  log::info("Found {} results (total {}) for query: {}", items.size(), total, query->q);
  co_return Json{page.of(std::move(items), total)};
}

Task<AppResult<Json<ResolveCaseResponse>>> resolve_case(AppState& state, WorkspaceUser user,
                                                        Query<ResolveCaseQuery> query) {
  auto tx = TRY(co_await begin_with_rls(state.db, user.workspace_id));
  const auto readable = TRY(co_await readable_fills(tx, user));

  pg::Params params;
  params.add(user.workspace_id);
  params.add(query->case_number);
  // Matches by prefix, so "12" finds 12 as well as 123. The filter adds its own parameters while
  // the text is built, numbered from $3, so this must happen before params is handed to the query.
  const auto sql = fmt::format(
      "SELECT f.id FROM strips f WHERE f.kind = 'fill' AND f.workspace_id = $1 AND f.case_number LIKE $2 || '%'{} "
      "LIMIT 1",
      readable.and_condition("f", params));
  // A query that fails and a query without a row are told apart here: the first gives "DB error",
  // the second not found.
  auto id = TRY(co_await tx.committing().fetch_optional<std::string>(sql, params) | or_internal("DB error") |
                or_not_found("No fill found for this case number"));
  co_return Json{ResolveCaseResponse{std::move(id)}};
}

}  // namespace

http::Router finding_routes() {
  return http::Router().get("/api/fills/search", search_fills).get("/api/fills/resolve-case", resolve_case);
}

}  // namespace velunda::routes::fills
