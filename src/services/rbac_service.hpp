#pragma once

#include <vector>

#include "domain/rbac/policy.hpp"
#include "platform/async/task.hpp"
#include "platform/pg/options.hpp"

namespace velunda::services {

// Who holds which role in which workspace, by the process's one policy engine. Neither the account nor its membership
// is looked up. Using it before `initialize` has succeeded is a fault of the program, and throws.
struct RbacService {
  // Once, at start-up.
  static Task<Result<>> initialize(pg::ConnectOptions owner);

  // Answered from memory.
  static domain::RoleNames get_user_roles(Uuid account_id, Uuid workspace_id);
  static bool is_admin(Uuid account_id, Uuid workspace_id);
  static bool is_operator(Uuid account_id, Uuid workspace_id);
  static bool allows(Uuid account_id, Uuid workspace_id, domain::RbacResource resource, domain::RbacAction action);
  static std::vector<Uuid> get_users_with_role(Uuid workspace_id, domain::RbacRole role);

  // A change is made whole or not at all, also under a time-out. On success it is durable, and every later look-up
  // and access decision sees it. It runs on the engine's own pool, so the caller may hold a transaction.

  // Takes away every other role of the account in that workspace.
  static Task<Result<>> assign_role(Uuid account_id, Uuid workspace_id, domain::RbacRole role);
  // Succeeds also when the role is not held.
  static Task<Result<>> remove_role(Uuid account_id, Uuid workspace_id, domain::RbacRole role);
};

}  // namespace velunda::services
