#include "services/plan_service.hpp"

#include <array>

#include "platform/pg/pg.hpp"
#include "services/attachment_cleanup.hpp"
#include "services/permission_service/permission_service.hpp"
#include "services/strip_service.hpp"

namespace velunda::services::plan_service {
namespace {

constexpr std::string_view live_plan_columns =
    R"(p.id, COALESCE(p.name, '') AS name, p.path, p.created_at, p.updated_at,
    (SELECT COUNT(*) FROM strips f
     WHERE f.parent_id = p.id AND f.kind = 'fill' AND f.workspace_id = p.workspace_id
       AND f.deleted_at IS NULL AND f.archived_at IS NULL) AS fill_count)";

constexpr auto sort_columns = std::to_array<domain::SortColumn>(
    {{"name", "p.name"}, {"createdAt", "p.created_at"}, {"updatedAt", "p.updated_at"}, {"fillCount", "fill_count"}});

struct StripFile {
  StripService::Path path;
  std::string if_failed;
};

// The fills' files first, the plan's last.
struct Doomed {
  std::vector<std::string> fill_ids;
  std::vector<StripFile> files;
};

Task<AppResult<Doomed>> list_doomed(pg::Transaction& tx, Uuid workspace_id, std::string_view id) {
  const auto fills =
      TRY(co_await tx.fetch_all<std::tuple<std::string, std::string, std::string>>(
              R"(SELECT f.id, rs.base_path, f.path FROM strips f JOIN strip_source rs ON rs.id = f.strip_source_id
                                WHERE f.parent_id = $1 AND f.kind = 'fill' AND f.workspace_id = $2)",
              id, workspace_id) |
          or_internal("Failed to list fills"));
  Doomed doomed;
  for (const auto& [fill_id, base_path, path] : fills) {
    auto if_failed = "Failed to delete fill strip file " + fill_id;
    auto file = TRY(StripService::resolve_strip_path(base_path, path) | or_internal(if_failed));
    doomed.fill_ids.push_back(fill_id);
    doomed.files.push_back({std::move(file), std::move(if_failed)});
  }

  const std::string if_failed = "Failed to delete plan strip file";
  auto file = TRY(co_await StripService::locate_strip_file(tx, id, workspace_id, domain::StripKind::Plan) |
                  or_internal(if_failed));
  doomed.files.push_back({std::move(file), if_failed});
  co_return doomed;
}

Task<AppResult<>> remove_files_and_commit(pg::Transaction& tx, std::span<const StripFile> files) {
  for (const auto& file : files) TRY(co_await StripService::remove_strip_file(file.path) | or_internal(file.if_failed));
  co_return co_await tx.commit() | or_internal("Failed to commit transaction");
}

}  // namespace

Task<AppResult<domain::PaginatedResponse<LivePlan>>> list(pg::Transaction& tx, Uuid workspace_id,
                                                          const ReadFilter& readable, Listing listing) {
  domain::PaginatedQueryBuilder query(1);
  pg::Params params;
  query.add_condition("p.workspace_id = {} AND p.kind = 'plan' AND p.deleted_at IS NULL");
  params.add(workspace_id);
  readable.apply("p", query, params);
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

Task<pg::Result<bool>> lock_if_exists(pg::Transaction& tx, Uuid workspace_id, std::string_view id) {
  const auto found = TRY(co_await tx.execute(
      "SELECT 1 FROM strips WHERE id = $1 AND workspace_id = $2 AND kind = 'plan' FOR NO KEY UPDATE", id,
      workspace_id));
  co_return found > 0;
}

Task<pg::Result<>> rename(pg::Transaction& tx, Uuid workspace_id, std::string_view id, std::string_view name) {
  TRY(co_await tx.execute(
      "UPDATE strips SET name = $1, updated_at = NOW() WHERE id = $2 AND workspace_id = $3 AND kind = 'plan'", name, id,
      workspace_id));
  co_return ok;
}

Task<Result<std::string>> insert(pg::Transaction& tx, NewPlan plan, InsertFailures failures) {
  const auto [account_id, workspace_id] = plan.creator;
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

Task<AppResult<std::size_t>> purge(pg::Transaction tx, const S3Service& attachments, Uuid workspace_id,
                                   std::string_view id) {
  const auto doomed = TRY(co_await list_doomed(tx, workspace_id, id));
  auto keys = TRY(co_await attachment_keys_of_fills(tx, workspace_id, doomed.fill_ids) |
                  or_internal("Failed to list attachments"));

  TRY(co_await tx.execute("DELETE FROM strips WHERE parent_id = $1 AND kind = 'fill' AND workspace_id = $2", id,
                          workspace_id) |
      or_internal("Failed to delete fills"));
  TRY(co_await tx.execute("DELETE FROM strips WHERE id = $1 AND kind = 'plan' AND workspace_id = $2", id,
                          workspace_id) |
      or_internal("Failed to delete plan"));

  // A time-out between the first file and the commit would leave live rows without their content.
  TRY(co_await async::shielded(remove_files_and_commit(tx, doomed.files)));
  co_await remove_attachment_contents(attachments, std::move(keys));
  co_return doomed.fill_ids.size();
}

}  // namespace velunda::services::plan_service
