/*
 * Opens transactions that carry the workspace in a database setting.
 */
#include "utils/rls.hpp"

namespace velunda {

Task<pg::Result<pg::Transaction>> begin_with_rls(pg::Pool& pool, Uuid workspace_id) {
  auto tx = co_await pool.begin();
  // The last argument, true, limits the setting to this transaction, so the pooled connection does
  // not carry the workspace into its next use.
  if (tx) tx->defer("SELECT set_config('app.current_workspace_id', $1, true)", workspace_id.to_string());
  co_return tx;
}

Task<AppResult<pg::Transaction>> begin_in_workspace(AppState& state, Uuid workspace_id) {
  co_return co_await begin_with_rls(state.db, workspace_id) | or_internal("Failed to begin transaction");
}

}  // namespace velunda
