/*
 * Spells the access model's enums as the words that stored rules use, and builds the starting
 * permissions from them. Role checks and default rules both go through `to_word`, so a role is
 * written the same way in each.
 */
#include "domain/rbac/policy.hpp"

namespace velunda::domain {
namespace {

std::vector<PermissionRule> list_default_rules() {
  using enum RbacRole;
  using enum RbacResource;
  using enum RbacAction;

  std::vector<PermissionRule> rules;
  // Adds one rule for each action: `allow(Admin, Reports, {Read})` gives the single rule {"admin",
  // "reports", "read"}.
  const auto allow = [&](RbacRole role, RbacResource resource, std::initializer_list<RbacAction> actions) {
    for (const auto action : actions)
      rules.push_back({std::string(to_word(role)), std::string(to_word(resource)), std::string(to_word(action))});
  };
  allow(Admin, Users, {Create, Read, Update, Delete, List});
  allow(Admin, Operators, {Create, Read, Update, Delete, List, Manage});
  allow(Admin, Plans, {Create, Read, Update, Delete, List});
  allow(Admin, Fills, {Create, Read, Update, Delete, List});
  allow(Admin, Workspaces, {Create, Read, Update, Delete, List, Manage});
  allow(Admin, Reports, {Read});
  allow(Admin, System, {Manage});
  allow(Operator, Plans, {Create, Read, Update, Delete, List});
  allow(Operator, Fills, {Create, Read, Update, Delete, List});
  allow(Operator, Reports, {Read});
  return rules;
}

}  // namespace

std::string Actor::subject() const { return fmt::format("{}:{}", account_id, workspace_id); }

// Compares whole words, so a stored word that is no `RbacRole` matches nothing.
bool holds(const RoleNames& names, RbacRole role) { return std::ranges::find(names, to_word(role)) != names.end(); }

const std::vector<PermissionRule>& default_rules() {
  // Built on the first call, once even among threads; the reference stays good until the program
  // ends.
  static const auto rules = list_default_rules();
  return rules;
}

}  // namespace velunda::domain
