#pragma once

#include <optional>
#include <vector>

#include "domain/permission_group.hpp"
#include "platform/async/task.hpp"
#include "platform/pg/error.hpp"
#include "platform/pg/fwd.hpp"

namespace velunda::services {

// Whoever names a group by its id has found it with `get_group`, and checked the caller's role in its workspace.
// Whoever changes its members, or deletes it, drops the cached access decisions after the commit.
struct GroupService {
  static Task<pg::Result<std::optional<domain::PermissionGroup>>> get_group(pg::Executor& db, Uuid group_id);
  // By name.
  static Task<pg::Result<std::vector<domain::PermissionGroup>>> list_groups(pg::Executor& db, Uuid workspace_id);
  static Task<pg::Result<domain::PermissionGroup>> create_group(pg::Executor& db, Uuid workspace_id,
                                                                const domain::CreatePermissionGroup& group,
                                                                Uuid created_by);
  static Task<pg::Result<domain::PermissionGroup>> update_group(pg::Executor& db, Uuid group_id,
                                                                const domain::UpdatePermissionGroup& update);
  // Its members go with it; the grants that name it stay, and admit nobody.
  static Task<pg::Result<>> delete_group(pg::Executor& db, Uuid group_id);

  // By e-mail.
  static Task<pg::Result<std::vector<domain::GroupMemberWithDetails>>> list_members(pg::Executor& db, Uuid group_id);
  // Both succeed also when there is nothing to do.
  static Task<pg::Result<>> add_member(pg::Executor& db, Uuid group_id, Uuid account_id, Uuid added_by);
  static Task<pg::Result<>> remove_member(pg::Executor& db, Uuid group_id, Uuid account_id);
};

}  // namespace velunda::services
