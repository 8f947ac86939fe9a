/*
 * Reports how many plans, fills and attachments the caller's workspace holds and how many bytes
 * they record. Two aggregate queries run in one transaction, and the total is added up in code
 * from their results.
 */
#include "routes/workspace_storage/workspace_storage.hpp"

#include "routes/prelude.hpp"

namespace velunda::routes::workspace_storage {
namespace {

struct StripStats {
  std::int64_t plan_count = 0;
  std::int64_t plan_bytes = 0;
  std::int64_t fill_count = 0;
  std::int64_t fill_bytes = 0;
};
// Snake case matches the column aliases of the query below, from which the fields are filled.
VELUNDA_RECORD(StripStats, SnakeCase, plan_count, plan_bytes, fill_count, fill_bytes);

Task<AppResult<Json<WorkspaceStorageResponse>>> get_storage(AppState& state, WorkspaceUser user) {
  auto tx = TRY(co_await begin_in_workspace(state, user.workspace_id));
  // An aggregate without GROUP BY yields one row even for an empty workspace, so fetch_one still
  // has a row to read. SUM over no rows is null, hence the COALESCE to 0, and the cast brings the
  // sum to the 64-bit type of the fields.
  const auto strips = TRY(co_await tx.fetch_one<StripStats>(
                              R"(SELECT COUNT(*) FILTER (WHERE kind = 'plan') AS plan_count,
                COALESCE(SUM(size_bytes) FILTER (WHERE kind = 'plan'), 0)::bigint AS plan_bytes,
                COUNT(*) FILTER (WHERE kind = 'fill') AS fill_count,
                COALESCE(SUM(size_bytes) FILTER (WHERE kind = 'fill'), 0)::bigint AS fill_bytes
         FROM strips WHERE workspace_id = $1 AND deleted_at IS NULL)",
                              user.workspace_id) |
                          or_internal("Failed to query strip sizes"));
  const auto attachments = TRY(co_await tx.fetch_one<StorageCategory>(
                                   R"(SELECT COUNT(*) AS count, COALESCE(SUM(size_bytes), 0)::bigint AS bytes
         FROM file_attachment WHERE workspace_id = $1)",
                                   user.workspace_id) |
                               or_internal("Failed to query attachment sizes"));
  TRY(co_await tx.commit() | or_internal("Failed to commit"));

  // With plans of 300 bytes, fills of 50 and no attachments, the total is 350.
  co_return Json{WorkspaceStorageResponse{.plans = {strips.plan_count, strips.plan_bytes},
                                          .fills = {strips.fill_count, strips.fill_bytes},
                                          .attachments = attachments,
                                          .total_bytes = strips.plan_bytes + strips.fill_bytes + attachments.bytes}};
}

}  // namespace

http::Router routes() { return http::Router().get("/api/workspace/storage", get_storage); }

}  // namespace velunda::routes::workspace_storage
