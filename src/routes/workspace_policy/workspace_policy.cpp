/*
 * Reads and updates the policy of the workspace named in the path. Both handlers check the
 * caller's role first, then run one service call in a transaction scoped to that workspace and
 * commit it before answering. An update also invalidates cached access, which has to follow the
 * commit.
 */
#include "routes/workspace_policy/workspace_policy.hpp"

#include "routes/prelude.hpp"
#include "services/permission_service/permission_service.hpp"
#include "services/workspace_policy_service.hpp"

namespace velunda::routes::workspace_policy {
namespace {

using services::WorkspacePolicyService;

Task<StatusResult<Json<WorkspacePolicyResponse>>> get_policy(AppState& state, const AuthenticatedUser& user,
                                                             Path<Uuid> workspace_id) {
  // Comes before the transaction because the caller chooses the workspace id in the path, and
  // begin_with_rls scopes the transaction to whatever id it is given.
  TRY(user.require_admin_or_operator(*workspace_id));

  auto tx = TRY(co_await begin_with_rls(state.db, *workspace_id) | or_status(500, "Failed to begin transaction"));
  const auto policy = TRY(co_await WorkspacePolicyService::get_policy(tx, *workspace_id) |
                          or_status(500, "Failed to get workspace policy"));
  TRY(co_await tx.commit() | or_status(500, "Failed to commit transaction"));
  co_return Json{WorkspacePolicyResponse{policy}};
}

Task<StatusResult<Json<WorkspacePolicyResponse>>> update_policy(AppState& state, const AuthenticatedUser& user,
                                                                Path<Uuid> workspace_id,
                                                                Json<domain::UpdateWorkspacePolicy> body) {
  TRY(user.require_admin(*workspace_id));

  auto tx = TRY(co_await begin_with_rls(state.db, *workspace_id) | or_status(500, "Failed to begin transaction"));
  const auto policy = TRY(co_await WorkspacePolicyService::update_policy(tx, *workspace_id, *body, user.account_id) |
                          or_status(500, "Failed to update workspace policy"));
  TRY(co_await tx.commit() | or_status(500, "Failed to commit transaction"));
  // Reached only after a successful commit. Done earlier, a concurrent request could work out
  // access again from the old policy, still the visible one, and keep that result.
  services::PermissionService::invalidate_all_access();
  co_return Json{WorkspacePolicyResponse{policy}};
}

}  // namespace

http::Router routes() {
  return http::Router()
      .get("/api/workspaces/:workspace_id/policy", get_policy)
      .put("/api/workspaces/:workspace_id/policy", update_policy);
}

}  // namespace velunda::routes::workspace_policy
