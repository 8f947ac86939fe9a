#pragma once

#include <string>
#include <vector>

#include "platform/record.hpp"
#include "platform/uuid.hpp"

// The words of the policy model, and what each role may do to begin with.
namespace velunda::domain {

enum class RbacRole { Admin, Operator };
VELUNDA_ENUM(RbacRole, {Admin, "admin"}, {Operator, "operator"});

enum class RbacResource { Users, Operators, Plans, Fills, Workspaces, Reports, System };
VELUNDA_ENUM(RbacResource, {Users, "users"}, {Operators, "operators"}, {Plans, "plans"}, {Fills, "fills"},
             {Workspaces, "workspaces"}, {Reports, "reports"}, {System, "system"});

enum class RbacAction { Create, Read, Update, Delete, List, Manage };
VELUNDA_ENUM(RbacAction, {Create, "create"}, {Read, "read"}, {Update, "update"}, {Delete, "delete"}, {List, "list"},
             {Manage, "manage"});

// An account in a workspace: what holds roles, and what access is decided for.
struct Actor {
  Uuid account_id;
  Uuid workspace_id;

  // "{account}:{workspace}", as role rules name it.
  std::string subject() const;

  bool operator==(const Actor&) const = default;
};

// Texts, since a stored rule may carry a word that is no `RbacRole`.
using RoleNames = std::vector<std::string>;

bool holds(const RoleNames& names, RbacRole role);

// Whoever holds the role may do the action on the resource. No rule denies.
struct PermissionRule {
  std::string role;
  std::string resource;
  std::string action;

  auto operator<=>(const PermissionRule&) const = default;
};

// Every start makes sure of these, in this order.
const std::vector<PermissionRule>& default_rules();

}  // namespace velunda::domain
