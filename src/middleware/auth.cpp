/*
 * Turns the session cookie into an AuthenticatedUser and answers what that user may do in a
 * workspace. require_auth() looks the session up and stores the user in exchange.caller; the
 * extractor then lends that same object to the handlers, so the guard must come first. Two lists
 * from the session tell which workspaces it may enter and which it is logged in to, while roles
 * and permissions come from RbacService.
 */
#include "middleware/auth.hpp"

#include <algorithm>

#include "app_state.hpp"
#include "services/rbac_service.hpp"
#include "utils/cookies.hpp"

namespace velunda::middleware {

using services::RbacService;

bool AuthenticatedUser::can_access(Uuid workspace_id) const {
  return std::ranges::find(accessible_workspaces, workspace_id, &domain::WorkspaceAccess::ws_id) !=
         accessible_workspaces.end();
}

bool AuthenticatedUser::is_logged_in(Uuid workspace_id) const {
  return std::ranges::find(logged_in_workspaces, workspace_id) != logged_in_workspaces.end();
}

// A requested workspace has to be accessible, but need not be logged in to. Without a request the
// first logged-in workspace is taken, so the order of that list matters, and an empty list gives
// 400.
Result<Uuid, WorkspaceRefusal> AuthenticatedUser::require_workspace(std::optional<Uuid> requested) const {
  if (requested) {
    if (!can_access(*requested)) return std::unexpected(WorkspaceRefusal{403, "Access denied to workspace"});
    return *requested;
  }
  if (logged_in_workspaces.empty()) return std::unexpected(WorkspaceRefusal{400, "No workspace available for user"});
  return logged_in_workspaces.front();
}

StatusResult<> AuthenticatedUser::require_admin(Uuid workspace_id) const {
  if (!can_access(workspace_id) || !RbacService::is_admin(account_id, workspace_id)) return bare_status(403);
  return ok;
}

StatusResult<> AuthenticatedUser::require_admin_or_operator(Uuid workspace_id) const {
  if (!can_access(workspace_id)) return bare_status(403);
  const auto roles = RbacService::get_user_roles(account_id, workspace_id);
  if (!holds(roles, domain::RbacRole::Admin) && !holds(roles, domain::RbacRole::Operator)) return bare_status(403);
  return ok;
}

// Stricter than require_admin(), which is content with an accessible workspace: an admin who is
// not logged in to this one gets false without the policy being asked.
bool AuthenticatedUser::is_admin(Uuid workspace_id) const {
  return is_logged_in(workspace_id) && RbacService::is_admin(account_id, workspace_id);
}

bool AuthenticatedUser::check_permission(Uuid workspace_id, domain::RbacResource resource,
                                         domain::RbacAction action) const {
  return is_logged_in(workspace_id) && RbacService::allows(account_id, workspace_id, resource, action);
}

Task<http::Admitted<AuthenticatedUser>> authenticate(pg::Pool& admin_db, const http::Cookies& cookies) {
  const auto token = cookies.get(session_cookie);
  if (!token) co_return http::refuse(http::bare(401));

  auto found = co_await domain::Session::find_by_token(admin_db, *token);
  if (!found) co_return http::refuse(http::bare(500));
  if (!*found) co_return http::refuse(http::bare(401));

  auto& session = **found;
  co_return AuthenticatedUser{session.account_id, std::move(session.accessible_workspaces),
                              std::move(session.logged_in_workspaces)};
}

Task<http::Admitted<>> require_auth(http::Exchange& exchange) {
  exchange.caller = TRY(co_await authenticate(state_of(exchange).admin_db, exchange.cookies));
  co_return ok;
}

}  // namespace velunda::middleware

namespace velunda::http {

Admitted<std::reference_wrapper<const middleware::AuthenticatedUser>> Extractor<middleware::AuthenticatedUser>::from(
    Exchange& exchange) {
  // The pointer form of any_cast gives null instead of throwing, so a route without the guard, or
  // a caller of another type, ends in 401.
  const auto* user = std::any_cast<middleware::AuthenticatedUser>(&exchange.caller);
  if (!user) return refuse(plain_text(401, "Not authenticated"));
  return *user;
}

}  // namespace velunda::http
