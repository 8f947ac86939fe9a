/*
 * Builds the OpenAPI description of the role endpoints, one operation after another, and then
 * registers the record types they use. The paths are written by hand with {name} where the router
 * has :name, so a changed route has to be changed in both places.
 */
#include "platform/openapi/document.hpp"
#include "routes/rbac/rbac.hpp"

namespace velunda::routes::rbac {
namespace {

// Adds the two answers that the guarded operations share, and hands the same operation back so
// that the chain can go on.
openapi::Operation& restricted(openapi::Operation& operation) {
  return operation.answers(403, "Not authorized").answers(500, "Internal server error");
}

}  // namespace

openapi::Document ApiDoc::openapi() {
  openapi::Document doc({"rbac", "Role-based access control endpoints"});
  restricted(doc.post("/api/rbac/assign-role", "assign_role"))
      .body<AssignRoleRequest>()
      .answers(200, "Role assigned successfully")
      .answers(400, "Invalid role");
  restricted(doc.post("/api/rbac/remove-role", "remove_role"))
      .body<RemoveRoleRequest>()
      .answers(200, "Role removed successfully")
      .answers(400, "Invalid role");
  // Not wrapped in `restricted`, because the handler reports a missing permission as `allowed`
  // false in a 200 answer.
  doc.post("/api/rbac/check-permission", "check_permission")
      .body<CheckPermissionRequest>()
      .answers<PermissionResult>(200, "Permission check result")
      .answers(400, "Invalid resource or action")
      .answers(500, "Internal server error");
  restricted(doc.get("/api/rbac/user/{user_id}/workspace/{workspace_id}/roles", "get_user_roles"))
      .path<Uuid>("user_id", "User ID")
      .path<Uuid>("workspace_id", "Workspace ID")
      .answers<UserRolesResponse>(200, "User roles");
  restricted(doc.get("/api/rbac/workspace/{workspace_id}/role/{role}/users", "get_role_users"))
      .path<Uuid>("workspace_id", "Workspace ID")
      .path("role", "Role name (admin, operator)")
      .answers<WorkspaceUsersResponse>(200, "Users with role")
      .answers(400, "Invalid role");
  // The 200 answer names no type, since the record behind it is local to the handlers' source
  // file.
  restricted(doc.get("/api/rbac/my-permissions/{workspace_id}", "get_my_permissions"))
      .path<Uuid>("workspace_id", "Workspace ID")
      .answers(200, "User permissions matrix");
  doc.schemas<AssignRoleRequest, RemoveRoleRequest, CheckPermissionRequest, UserRolesResponse, WorkspaceUsersResponse,
              PermissionResult>();
  return doc;
}

}  // namespace velunda::routes::rbac
