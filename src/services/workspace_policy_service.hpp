#pragma once

#include <optional>

#include "domain/workspace_policy.hpp"
#include "platform/async/task.hpp"
#include "platform/pg/error.hpp"
#include "platform/pg/fwd.hpp"

namespace velunda::services {

struct WorkspacePolicyService {
  // Nothing while the policy has been neither shown nor changed.
  static Task<pg::Result<std::optional<domain::WorkspacePolicy>>> find_policy(pg::Executor& db, Uuid workspace_id);

  // These two store the default policy first, if there is none.

  static Task<pg::Result<domain::WorkspacePolicy>> get_policy(pg::Transaction& tx, Uuid workspace_id);
  // After the commit, the caller calls `PermissionService::invalidate_all_access`.
  static Task<pg::Result<domain::WorkspacePolicy>> update_policy(pg::Transaction& tx, Uuid workspace_id,
                                                                 const domain::UpdateWorkspacePolicy& update,
                                                                 Uuid updated_by);
};

}  // namespace velunda::services
