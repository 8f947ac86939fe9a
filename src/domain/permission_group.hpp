#pragma once

#include <optional>
#include <string>

#include "platform/record.hpp"
#include "platform/time/timestamp.hpp"
#include "platform/uuid.hpp"

// A permission group is a named set of accounts in one workspace; a grant to it is a grant to each of them.
namespace velunda::domain {

struct PermissionGroup {
  Uuid id;
  Uuid workspace_id;
  std::string name;
  std::optional<std::string> description;
  Uuid created_by;
  Timestamp created_at;
  Timestamp updated_at;
};
VELUNDA_RECORD(PermissionGroup, CamelCase, id, workspace_id, name, description, created_by, created_at, updated_at);

struct CreatePermissionGroup {
  std::string name;
  std::optional<std::string> description;
};
VELUNDA_RECORD(CreatePermissionGroup, CamelCase, name, description);

// An absent member keeps its stored value.
struct UpdatePermissionGroup {
  std::optional<std::string> name;
  std::optional<std::string> description;
};
VELUNDA_RECORD(UpdatePermissionGroup, CamelCase, name, description);

struct GroupMemberWithDetails {
  Uuid id;
  Uuid group_id;
  Uuid account_id;
  std::string email;
  Uuid added_by;
  Timestamp added_at;
};
VELUNDA_RECORD(GroupMemberWithDetails, CamelCase, id, group_id, account_id, email, added_by, added_at);

struct AddGroupMember {
  Uuid account_id;
};
VELUNDA_RECORD(AddGroupMember, CamelCase, account_id);

}  // namespace velunda::domain
