/*
 * Handles the requests that change and query roles. The handlers check the caller first, then turn
 * the words of the request into enum values, and then turn to `RbacService`. The two that change
 * roles wait for the service, while the ones that only ask are plain functions that never suspend.
 * Refusals are bare status codes: 403 for the caller, 400 for an unknown word, 500 for a failed
 * change.
 */
#include "routes/rbac/rbac.hpp"

#include <map>

#include "routes/prelude.hpp"
#include "services/rbac_service.hpp"

namespace velunda::routes::rbac {
namespace {

using domain::RbacAction;
using domain::RbacResource;
using domain::RbacRole;
using services::RbacService;

struct RoleChanged {
  // A view, so it needs text that outlives the answer, as the literals given to it do.
  std::string_view message;
  bool success = true;
};
VELUNDA_RECORD(RoleChanged, CamelCase, message, success);

// By resource, then by action.
using PermissionMatrix = std::map<std::string, std::map<std::string, bool>>;

struct MyPermissions {
  PermissionMatrix permissions;
  domain::RoleNames roles;
  Uuid user_id;
  Uuid workspace_id;
};
// Snake case like `PermissionResult`, so clients see `user_id` here but `userId` in
// `UserRolesResponse`.
VELUNDA_RECORD(MyPermissions, SnakeCase, permissions, roles, user_id, workspace_id);

template <class Word>
StatusResult<Word> known(std::string_view text) {
  const auto word = from_word<Word>(text);
  if (!word) return bare_status(400);
  return *word;
}

// The map creates a cell as false, and each rule for that cell then ORs in whether its role is
// held. If admin and operator both have a rule for one action and the user is only an operator,
// the cell goes from false to true. A cell stays false when no held role has the rule, and a pair
// that no rule mentions is absent.
PermissionMatrix matrix_of(const domain::RoleNames& roles) {
  PermissionMatrix matrix;
  for (const auto& rule : domain::default_rules())
    matrix[rule.resource][rule.action] |= std::ranges::find(roles, rule.role) != roles.end();
  return matrix;
}

// The caller must be admin of the workspace named in the body. That is checked before the role is
// read, so anyone else gets 403 even with a misspelt role.
Task<StatusResult<Json<RoleChanged>>> assign_role(const AuthenticatedUser& user, Json<AssignRoleRequest> body) {
  if (!user.is_admin(body->workspace_id)) co_return bare_status(403);
  const auto role = TRY(known<RbacRole>(body->role));

  // A failure returns here with 500, so the log line below records only changes that went through.
  TRY(co_await RbacService::assign_role(body->user_id, body->workspace_id, role) | or_status(500));
  log::info("User {} assigned role {} to user {} in workspace {}", user.account_id, body->role, body->user_id,
            body->workspace_id);
  co_return Json{RoleChanged{"Role assigned successfully"}};
}

Task<StatusResult<Json<RoleChanged>>> remove_role(const AuthenticatedUser& user, Json<RemoveRoleRequest> body) {
  if (!user.is_admin(body->workspace_id)) co_return bare_status(403);
  const auto role = TRY(known<RbacRole>(body->role));

  TRY(co_await RbacService::remove_role(body->user_id, body->workspace_id, role) | or_status(500));
  log::info("User {} removed role {} from user {} in workspace {}", user.account_id, body->role, body->user_id,
            body->workspace_id);
  co_return Json{RoleChanged{"Role removed successfully"}};
}

// The workspace comes from the session, not from the body, and a session without one gets 400. The
// answer also lists the caller's roles there, whether or not the action is allowed.
StatusResult<Json<PermissionResult>> check_permission(const AuthenticatedUser& user,
                                                      Json<CheckPermissionRequest> body) {
  const auto workspace_id = TRY_SYNC(user.require_workspace() | or_status(400));
  const auto resource = TRY_SYNC(known<RbacResource>(body->resource));
  const auto action = TRY_SYNC(known<RbacAction>(body->action));
  return Json{PermissionResult{user.check_permission(workspace_id, resource, action),
                               RbacService::get_user_roles(user.account_id, workspace_id)}};
}

// Users who ask for their own roles need the read permission here too; `get_my_permissions` does
// without it.
StatusResult<Json<UserRolesResponse>> get_user_roles(const AuthenticatedUser& user, Path<Uuid> user_id,
                                                     Path<Uuid> workspace_id) {
  if (!user.check_permission(*workspace_id, RbacResource::Users, RbacAction::Read)) return bare_status(403);
  return Json{UserRolesResponse{*user_id, *workspace_id, RbacService::get_user_roles(*user_id, *workspace_id)}};
}

// The permission is checked before the role word, so 403 comes ahead of 400.
StatusResult<Json<WorkspaceUsersResponse>> get_role_users(const AuthenticatedUser& user, Path<Uuid> workspace_id,
                                                          const Path<std::string>& word) {
  if (!user.check_permission(*workspace_id, RbacResource::Users, RbacAction::List)) return bare_status(403);
  const auto role = TRY_SYNC(known<RbacRole>(*word));
  return Json{WorkspaceUsersResponse{*workspace_id, *word, RbacService::get_users_with_role(*workspace_id, role)}};
}

// Being logged in to the workspace is enough, as the account is always the caller's own.
StatusResult<Json<MyPermissions>> get_my_permissions(const AuthenticatedUser& user, Path<Uuid> workspace_id) {
  if (!user.is_logged_in(*workspace_id)) return bare_status(403);
  const auto roles = RbacService::get_user_roles(user.account_id, *workspace_id);
  return Json{MyPermissions{matrix_of(roles), roles, user.account_id, *workspace_id}};
}

}  // namespace

// Handlers take their path arguments in the order of the path. In `get_user_roles` both are
// `Uuid`, so swapping them would still compile.
http::Router routes() {
  return http::Router()
      .post("/api/rbac/assign-role", assign_role)
      .post("/api/rbac/remove-role", remove_role)
      .post("/api/rbac/check-permission", check_permission)
      .get("/api/rbac/user/:user_id/workspace/:workspace_id/roles", get_user_roles)
      .get("/api/rbac/workspace/:workspace_id/role/:role/users", get_role_users)
      .get("/api/rbac/my-permissions/:workspace_id", get_my_permissions);
}

}  // namespace velunda::routes::rbac
