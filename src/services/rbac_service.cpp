/*
 * Keeps the process's single policy engine behind an atomic pointer and hands it each question
 * about roles and access, with account and workspace as a pair. `initialize` must succeed before
 * anything else is called. Role changes are awaited on the engine first, and only then are the
 * access decisions cached for the account dropped.
 */
#include "services/rbac_service.hpp"

#include <atomic>
#include <stdexcept>

#include "domain/rbac/engine.hpp"
#include "services/permission_service/permission_service.hpp"

namespace velunda::services {
namespace {

using domain::PolicyEngine;
using domain::RbacRole;

// Set once. The engine is never destroyed, since its pool must not outlast the loops in a static destructor.
std::atomic<PolicyEngine*> enforcer = nullptr;

PolicyEngine& engine() {
  auto* started = enforcer.load();
  if (!started) throw std::logic_error("RBAC not initialized");
  return *started;
}

constexpr or_fail or_storage_error{"Policy storage error"};

}  // namespace

Task<Result<>> RbacService::initialize(pg::ConnectOptions owner) {
  auto opened = TRY(co_await PolicyEngine::open(std::move(owner)) | or_storage_error);
  // The exchange succeeds for one caller alone. A second call opens an engine too, but finds the
  // pointer set and fails, and `opened` destroys that spare engine on the way out.
  if (PolicyEngine* none = nullptr; !enforcer.compare_exchange_strong(none, opened.get()))
    co_return fail("Failed to initialize RBAC enforcer");
  // Ownership passes to `enforcer`. Without the release the engine would be destroyed on return
  // and the pointer left dangling.
  std::ignore = opened.release();
  co_return ok;
}

domain::RoleNames RbacService::get_user_roles(Uuid account_id, Uuid workspace_id) {
  return engine().roles_of({account_id, workspace_id});
}

bool RbacService::is_admin(Uuid account_id, Uuid workspace_id) {
  return holds(get_user_roles(account_id, workspace_id), RbacRole::Admin);
}

bool RbacService::is_operator(Uuid account_id, Uuid workspace_id) {
  return holds(get_user_roles(account_id, workspace_id), RbacRole::Operator);
}

bool RbacService::allows(Uuid account_id, Uuid workspace_id, domain::RbacResource resource, domain::RbacAction action) {
  return engine().allows({account_id, workspace_id}, resource, action);
}

std::vector<Uuid> RbacService::get_users_with_role(Uuid workspace_id, RbacRole role) {
  return engine().accounts_with_role(workspace_id, role);
}

Task<Result<>> RbacService::assign_role(Uuid account_id, Uuid workspace_id, RbacRole role) {
  const bool changed = TRY(co_await engine().assign_role({account_id, workspace_id}, role) | or_storage_error);
  // The engine says whether anything changed, so an assignment without effect keeps the cached
  // decisions.
  if (changed) PermissionService::invalidate_access_for_user(account_id);
  co_return ok;
}

Task<Result<>> RbacService::remove_role(Uuid account_id, Uuid workspace_id, RbacRole role) {
  TRY(co_await engine().remove_role({account_id, workspace_id}, role) | or_storage_error);
  // Done whether or not the role was held. A storage failure returns before this.
  PermissionService::invalidate_access_for_user(account_id);
  co_return ok;
}

}  // namespace velunda::services
