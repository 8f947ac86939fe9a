/*
 * Answers a search over a workspace's fills with one page of results and the total. The handler
 * checks the request and the caller, fetches the filter for what the caller may read, and has
 * `build_search` turn all of it into conditions and bound values. The count and the page come from
 * that same query within one transaction, so they apply the same conditions.
 */
#include "routes/search/search.hpp"

#include "domain/pagination.hpp"
#include "routes/prelude.hpp"
#include "services/permission_service/permission_service.hpp"

namespace velunda::routes::search {
namespace {

constexpr std::size_t max_filters = 20;

// Left joins keep a fill whose plan or author is gone. The plan's conditions stand in ON for that
// reason, since in WHERE they would drop such fills.
constexpr std::string_view source = R"(strips f
    LEFT JOIN strips p ON p.id = f.parent_id AND p.kind = 'plan' AND p.workspace_id = f.workspace_id
    LEFT JOIN account a ON a.id = f.created_by)";

// The COALESCE defaults are there because the fields of `SearchResult` are plain strings and
// cannot hold a null.
constexpr std::string_view columns = R"(f.id AS fill_id, COALESCE(f.case_number, '') AS case_number,
    f.parent_id AS plan_id, COALESCE(p.name, 'Unknown Plan') AS plan_name, COALESCE(a.email, 'unknown') AS created_by,
    f.created_at::text AS created_at, f.status)";

// Placeholder numbers in `query` and values in `params` must keep step: each condition with a
// placeholder is followed by its value.
struct Search {
  domain::PaginatedQueryBuilder query{1};
  pg::Params params;
};

AppResult<Search> build_search(const DynamicSearchRequest& request, Uuid workspace_id,
                               const services::ReadFilter& readable) {
  Search search;
  auto& [query, params] = search;
  query.add_condition("f.workspace_id = {}");
  params.add(workspace_id);
  query.add_raw_condition("f.kind = 'fill'");
  if (request.plan_id) {
    query.add_condition("f.parent_id = {}");
    params.add(*request.plan_id);
  }
  readable.apply("f", query, params);

  for (const auto& filter : request.filters) {
    // The filter adds its own values to `params` and comes back with its placeholders already
    // numbered, hence the raw condition.
    const auto condition = services::search_service::build_filter_condition("f.summary->'search'", filter, params);
    if (!condition) return bad_request(condition.error().message);
    query.add_raw_condition(*condition);
  }
  // Raw conditions do not move the builder's counter, so it is set anew. With 5 values bound it
  // becomes 6, and the limit and offset that follow `params` take 6 and 7.
  query.param_index = params.size() + 1;
  query.set_sort("f.created_at", "DESC");
  return search;
}

Task<AppResult<Json<domain::PaginatedResponse<SearchResult>>>> dynamic_search(AppState& state,
                                                                              const AuthenticatedUser& user,
                                                                              Json<DynamicSearchRequest> body) {
  // Exactly 20 filters still pass; 21 are refused before the database is touched.
  if (body->filters.size() > max_filters)
    co_return bad_request(fmt::format("Too many filters. Maximum {} filters allowed.", max_filters));
  const auto workspace_id = TRY(Uuid::parse(body->workspace_id) | or_bad_request("Invalid workspace_id"));
  if (const auto access = user.require_workspace(workspace_id); !access) co_return forbidden(access.error().message);

  auto tx = TRY(co_await begin_in_workspace(state, workspace_id));
  const auto readable =
      TRY(co_await services::PermissionService::fill_read_access_filter(tx, {user.account_id, workspace_id}));
  const auto [query, params] = TRY(build_search(*body, workspace_id, readable));

  const auto total =
      TRY(co_await tx.fetch_one<std::int64_t>(query.build_count_sql(source), params) | or_internal("Database error"));
  // The total has to be known first, since the requested page is fitted to it.
  const auto page = domain::Page::requested(body->limit, body->offset).within(total);
  auto fills = TRY(co_await tx.committing().fetch_all<SearchResult>(query.build_data_sql(columns, source), params,
                                                                    page.limit, page.offset) |
                   or_internal("Database error"));
  co_return Json{page.of(std::move(fills), total)};
}

}  // namespace

http::Router routes() { return http::Router().post("/api/search/query", dynamic_search).limit_body(small_body_limit); }

}  // namespace velunda::routes::search
