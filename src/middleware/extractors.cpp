/*
 * Reduces the authenticated user to an account and one workspace, chosen by
 * AuthenticatedUser::require_workspace(). The extractor takes the current workspace, whereas of()
 * also accepts a requested one.
 */
#include "middleware/extractors.hpp"

#include "middleware/auth.hpp"
#include "services/rbac_service.hpp"

namespace velunda::middleware {

AppResult<WorkspaceUser> WorkspaceUser::of(const AuthenticatedUser& user, std::optional<Uuid> requested) {
  const auto workspace_id = user.require_workspace(requested);
  // Just the message is kept: the 403 for an inaccessible workspace becomes a 400 here.
  if (!workspace_id) return bad_request(workspace_id.error().message);
  return WorkspaceUser{user.account_id, *workspace_id};
}

AppResult<> WorkspaceUser::require_admin() const {
  // Access is not checked again, since of() and the extractor both settle the workspace through
  // require_workspace().
  if (!services::RbacService::is_admin(account_id, workspace_id)) return forbidden("Admin role required");
  return ok;
}

}  // namespace velunda::middleware

namespace velunda::http {

Admitted<middleware::WorkspaceUser> Extractor<middleware::WorkspaceUser>::from(Exchange& exchange) {
  const middleware::AuthenticatedUser& user = TRY_SYNC(Extractor<middleware::AuthenticatedUser>::from(exchange));
  const auto workspace_id = user.require_workspace();
  if (!workspace_id) return refuse(middleware::into_response(workspace_id.error()));
  return middleware::WorkspaceUser{user.account_id, *workspace_id};
}

}  // namespace velunda::http
