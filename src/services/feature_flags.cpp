/*
 * Lists, writes and deletes the feature flags of a workspace. Each method opens its transaction
 * for that workspace with begin_with_rls, and its statement names the workspace as well.
 */
#include "services/feature_flags.hpp"

#include "utils/rls.hpp"

namespace velunda::services {

Task<pg::Result<std::vector<Flag>>> FeatureFlagService::get_all_flags(pg::Pool& pool, Uuid workspace_id) {
  auto tx = TRY(co_await begin_with_rls(pool, workspace_id));
  co_return co_await tx.committing().fetch_all<Flag>(
      "SELECT key, enabled, name, description FROM feature_flags WHERE workspace_id = $1 ORDER BY key", workspace_id);
}

Task<pg::Result<>> FeatureFlagService::set_flag(pg::Pool& pool, Uuid workspace_id, Flag flag) {
  auto tx = TRY(co_await begin_with_rls(pool, workspace_id));
  // A single statement, so two requests that create the same key at once do not fail on the
  // duplicate; the later one overwrites. updated_at is set here only when the flag existed.
  TRY(co_await tx.execute(
      R"(INSERT INTO feature_flags (workspace_id, key, name, description, enabled) VALUES ($1, $2, $3, $4, $5)
         ON CONFLICT (workspace_id, key) DO UPDATE SET name = $3, description = $4, enabled = $5, updated_at = NOW())",
      workspace_id, flag.key, flag.name, flag.description, flag.enabled));
  co_return co_await tx.commit();
}

Task<pg::Result<bool>> FeatureFlagService::delete_flag(pg::Pool& pool, Uuid workspace_id, std::string_view key) {
  auto tx = TRY(co_await begin_with_rls(pool, workspace_id));
  const auto deleted =
      TRY(co_await tx.execute("DELETE FROM feature_flags WHERE workspace_id = $1 AND key = $2", workspace_id, key));
  // Commits before it answers, so that true means a deletion that lasts.
  TRY(co_await tx.commit());
  co_return deleted > 0;
}

}  // namespace velunda::services
