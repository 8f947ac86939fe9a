#pragma once

#include <string>
#include <vector>

#include "domain/rbac/policy.hpp"
#include "routes/module.hpp"

// Changing and asking about roles. These routes touch neither memberships nor sessions.
// Words are read as plain text, since a wrong one is the handler's bare 400 and not the body reader's refusal.
namespace velunda::routes::rbac {

struct AssignRoleRequest {
  Uuid user_id;
  Uuid workspace_id;
  std::string role;
};
VELUNDA_RECORD(AssignRoleRequest, CamelCase, user_id, workspace_id, role);

struct RemoveRoleRequest : AssignRoleRequest {};
VELUNDA_RECORD(RemoveRoleRequest, CamelCase, user_id, workspace_id, role);

struct CheckPermissionRequest {
  std::string resource;
  std::string action;
};
VELUNDA_RECORD(CheckPermissionRequest, CamelCase, resource, action);

struct PermissionResult {
  bool allowed;
  domain::RoleNames user_roles;
};
VELUNDA_RECORD(PermissionResult, SnakeCase, allowed, user_roles);

struct UserRolesResponse {
  Uuid user_id;
  Uuid workspace_id;
  domain::RoleNames roles;
};
VELUNDA_RECORD(UserRolesResponse, CamelCase, user_id, workspace_id, roles);

struct WorkspaceUsersResponse {
  Uuid workspace_id;
  std::string role;
  std::vector<Uuid> users;
};
VELUNDA_RECORD(WorkspaceUsersResponse, CamelCase, workspace_id, role, users);

http::Router routes();

struct ApiDoc {
  static openapi::Document openapi();
};

}  // namespace velunda::routes::rbac
