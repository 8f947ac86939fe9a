/*
 * Reads and changes the row that holds a workspace's operator switches. Looking a policy up leaves
 * a missing row missing, while getting or updating one queues an insert of the defaults and then
 * runs its own statement on the same transaction. The queries share one column list, so they
 * return the same shape.
 */
#include "services/workspace_policy_service.hpp"

#include <fmt/format.h>

#include "platform/pg/pg.hpp"

namespace velunda::services {
namespace {

using domain::WorkspacePolicy;

// Serves both the SELECT and the RETURNING clause. A new switch also needs its own assignment and
// argument in `update_policy`.
constexpr std::string_view columns = R"(
    id, workspace_id, operator_can_read_all_plans, operator_can_write_all_plans, operator_can_delete_own_plans,
    operator_can_read_all_fills, operator_can_write_all_fills, operator_can_delete_own_fills, updated_by, updated_at)";

// Formatted on the first call and kept for the life of the program, so the reference stays valid
// for tasks that are still running.
const std::string& select_policy() {
  static const auto sql = fmt::format("SELECT {} FROM workspace_policies WHERE workspace_id = $1", columns);
  return sql;
}

// The switches take their columns' defaults. Of two first requests, the later waits for the row of the earlier.
void create_default_policy(pg::Transaction& tx, Uuid workspace_id) {
  // DO NOTHING leaves an existing row and its switches as they are, so `update_policy` can call
  // this without looking first.
  tx.defer("INSERT INTO workspace_policies (workspace_id) VALUES ($1) ON CONFLICT (workspace_id) DO NOTHING",
           workspace_id);
}

}  // namespace

Task<pg::Result<std::optional<WorkspacePolicy>>> WorkspacePolicyService::find_policy(pg::Executor& db,
                                                                                     Uuid workspace_id) {
  return db.fetch_optional<WorkspacePolicy>(select_policy(), workspace_id);
}

Task<pg::Result<WorkspacePolicy>> WorkspacePolicyService::get_policy(pg::Transaction& tx, Uuid workspace_id) {
  const auto stored = TRY(co_await find_policy(tx, workspace_id));
  // A stored policy is returned without any write.
  if (stored) co_return *stored;
  create_default_policy(tx, workspace_id);
  // The defaults live in the table and another request may have stored the row first, so the row
  // is read back, not assembled here.
  co_return co_await tx.fetch_one<WorkspacePolicy>(select_policy(), workspace_id);
}

Task<pg::Result<WorkspacePolicy>> WorkspacePolicyService::update_policy(pg::Transaction& tx, Uuid workspace_id,
                                                                        const domain::UpdateWorkspacePolicy& update,
                                                                        Uuid updated_by) {
  // An absent switch arrives as NULL and keeps its stored value, while false is a value and is
  // written. An update that holds only `operator_can_read_all_plans` = false changes that one
  // switch; the editor and the time are set even if no switch is given. The placeholders go by
  // position, so the arguments below must keep this order.
  const auto sql = fmt::format(R"(UPDATE workspace_policies
      SET operator_can_read_all_plans = COALESCE($2, operator_can_read_all_plans),
          operator_can_write_all_plans = COALESCE($3, operator_can_write_all_plans),
          operator_can_delete_own_plans = COALESCE($4, operator_can_delete_own_plans),
          operator_can_read_all_fills = COALESCE($5, operator_can_read_all_fills),
          operator_can_write_all_fills = COALESCE($6, operator_can_write_all_fills),
          operator_can_delete_own_fills = COALESCE($7, operator_can_delete_own_fills),
          updated_by = $8, updated_at = NOW()
      WHERE workspace_id = $1
      RETURNING {})",
                               columns);
  // Has to precede the update, which would otherwise match no row in a new workspace and return
  // none.
  create_default_policy(tx, workspace_id);
  return tx.fetch_one<WorkspacePolicy>(sql, workspace_id, update.operator_can_read_all_plans,
                                       update.operator_can_write_all_plans, update.operator_can_delete_own_plans,
                                       update.operator_can_read_all_fills, update.operator_can_write_all_fills,
                                       update.operator_can_delete_own_fills, updated_by);
}

}  // namespace velunda::services
