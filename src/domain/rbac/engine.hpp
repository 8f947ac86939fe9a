#pragma once

#include <memory>
#include <set>
#include <shared_mutex>
#include <string>
#include <unordered_map>
#include <vector>

#include "domain/rbac/policy.hpp"
#include "domain/rbac/role_cache.hpp"
#include "platform/async/sync.hpp"
#include "platform/pg/pg.hpp"

namespace velunda::domain {

// The rules of the table `policy_rule`, read once and from then on answered from memory. Safe to use from any loop.
// Changes take turns and reach memory only once they are committed, so one that fails or is abandoned leaves no trace.
class PolicyEngine {
 public:
  // Connects a pool of its own, loads the stored rules and stores the default rules that are missing.
  static Task<pg::Result<std::unique_ptr<PolicyEngine>>> open(pg::ConnectOptions owner);

  bool allows(Actor actor, RbacResource resource, RbacAction action) const;
  RoleNames roles_of(Actor actor) const;
  std::vector<Uuid> accounts_with_role(Uuid workspace_id, RbacRole role) const;

  // Makes it the actor's only role, and says whether that changed anything.
  Task<pg::Result<bool>> assign_role(Actor actor, RbacRole role);
  Task<pg::Result<>> remove_role(Actor actor, RbacRole role);

 private:
  // One entry for each row: the table has no unique key.
  using RoleRows = std::multiset<std::string>;

  explicit PolicyEngine(pg::Pool pool) : pool_(std::move(pool)) {}

  Task<pg::Result<>> load_rules();
  Task<pg::Result<>> setup_default_policies();

  RoleRows rows_of(const std::string& subject) const;
  Task<pg::Result<>> commit_roles(pg::Transaction& tx, const std::string& subject, RoleRows rows);
  void invalidate_cache_for_subject(const std::string& subject);

  pg::Pool pool_;
  std::set<PermissionRule> permissions_;  // fixed once open

  async::Mutex changing_;  // held for the whole of a change, while readers go on
  mutable std::shared_mutex roles_mutex_;
  std::unordered_map<std::string, RoleRows> roles_;  // by subject
  mutable RoleCache role_cache_;
};

}  // namespace velunda::domain
