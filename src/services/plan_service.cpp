/*
 * Lists, finds, locks, renames and creates plans, which are rows of strips with kind 'plan'. The
 * statements on plans are bound to one workspace and run in the caller's transaction. Rights are
 * the caller's concern: list merely applies the filter it is given. Listing and finding skip
 * deleted plans, while lock_if_exists and rename do not.
 */
#include "services/plan_service.hpp"

#include <array>

#include "platform/pg/pg.hpp"
#include "services/permission_service/permission_service.hpp"
#include "services/strip_service.hpp"

namespace velunda::services::plan_service {
namespace {

// Statements that use these columns must call strips p. The count leaves out fills that are
// deleted or archived.
constexpr std::string_view live_plan_columns =
    R"(p.id, COALESCE(p.name, '') AS name, p.path, p.created_at, p.updated_at,
    (SELECT COUNT(*) FROM strips f
     WHERE f.parent_id = p.id AND f.kind = 'fill' AND f.workspace_id = p.workspace_id
       AND f.deleted_at IS NULL AND f.archived_at IS NULL) AS fill_count)";

// fillCount sorts by the alias of the computed column, which therefore has no p. prefix.
constexpr auto sort_columns = std::to_array<domain::SortColumn>(
    {{"name", "p.name"}, {"createdAt", "p.created_at"}, {"updatedAt", "p.updated_at"}, {"fillCount", "fill_count"}});

}  // namespace

Task<AppResult<domain::PaginatedResponse<LivePlan>>> list(pg::Transaction& tx, Uuid workspace_id,
                                                          const ReadFilter& readable, Listing listing) {
  domain::PaginatedQueryBuilder query(1);
  pg::Params params;
  query.add_condition("p.workspace_id = {} AND p.kind = 'plan' AND p.deleted_at IS NULL");
  params.add(workspace_id);
  // Applied before either statement is built, so the total counts only readable plans. The
  // workspace is $1 and the filter, if it restricts, takes $2 and $3.
  readable.apply("p", query, params);
  // The id orders plans that are equal in the sort column; without it, a plan could repeat or go
  // missing between pages.
  query.set_sort(domain::QueryBuilder::resolve_sort_column(listing.sort_by, sort_columns, "p.created_at"),
                 listing.ascending ? "ASC, p.id" : "DESC, p.id");

  const auto total = TRY(co_await tx.fetch_one<std::int64_t>(query.build_count_sql("strips p"), params) |
                         or_internal("Failed to count form plans"));
  const auto page = listing.page.within(total);
  auto plans = TRY(co_await tx.fetch_all<LivePlan>(query.build_data_sql(live_plan_columns, "strips p"), params,
                                                   page.limit, page.offset) |
                   or_internal("Failed to list form plans"));
  co_return page.of(std::move(plans), total);
}

Task<pg::Result<std::optional<LivePlan>>> find_live(pg::Transaction& tx, Uuid workspace_id, std::string_view id) {
  static const auto sql = fmt::format(
      "SELECT {} FROM strips p WHERE p.id = $1 AND p.workspace_id = $2 AND p.kind = 'plan' AND p.deleted_at IS NULL",
      live_plan_columns);
  return tx.fetch_optional<LivePlan>(sql, id, workspace_id);
}

Task<pg::Result<std::optional<std::string>>> find_by_id_or_name(pg::Transaction& tx, Uuid workspace_id,
                                                                std::optional<std::string_view> id,
                                                                std::string_view name) {
  // A given id wins, and the name is then ignored. Only the column name is pasted in, from two
  // constants. If several plans share the name, which one comes back is unspecified.
  const auto sql = fmt::format(
      "SELECT id FROM strips WHERE workspace_id = $1 AND {} = $2 AND kind = 'plan' AND deleted_at IS NULL LIMIT 1",
      id ? "id" : "name");
  return tx.fetch_optional<std::string>(sql, workspace_id, id.value_or(name));
}

Task<pg::Result<bool>> lock_if_exists(pg::Transaction& tx, Uuid workspace_id, std::string_view id) {
  // A deleted plan counts as existing too. The lock holds off updates and deletion of the row
  // until the transaction ends, but not inserts that refer to it by foreign key.
  const auto found = TRY(co_await tx.execute(
      "SELECT 1 FROM strips WHERE id = $1 AND workspace_id = $2 AND kind = 'plan' FOR NO KEY UPDATE", id,
      workspace_id));
  co_return found > 0;
}

Task<pg::Result<>> rename(pg::Transaction& tx, Uuid workspace_id, std::string_view id, std::string_view name) {
  // An id that matches no plan changes nothing and still succeeds.
  TRY(co_await tx.execute(
      "UPDATE strips SET name = $1, updated_at = NOW() WHERE id = $2 AND workspace_id = $3 AND kind = 'plan'", name, id,
      workspace_id));
  co_return ok;
}

Task<Result<std::string>> insert(pg::Transaction& tx, NewPlan plan, InsertFailures failures) {
  const auto [account_id, workspace_id] = plan.creator;
  // The source comes first because the plan's row stores its id.
  const auto source_id =
      TRY(co_await StripService::get_or_create_source_for_workspace(tx, workspace_id, plan.storage_path) |
          or_fail("Database error") | or_fail(failures.source));
  auto path = TRY(domain::generate_plan_path(plan.id) | or_fail(failures.path));
  TRY(co_await tx.execute(R"(INSERT INTO strips (id, kind, workspace_id, strip_source_id, name, path, created_by)
                             VALUES ($1, 'plan', $2, $3, $4, $5, $6))",
                          plan.id, workspace_id, source_id, plan.name, path, account_id) |
      or_fail(failures.row));
  co_return path;
}

}  // namespace velunda::services::plan_service
