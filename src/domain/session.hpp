#pragma once

#include <optional>
#include <string>
#include <string_view>
#include <vector>

#include "platform/async/task.hpp"
#include "platform/pg/error.hpp"
#include "platform/pg/fwd.hpp"
#include "platform/record.hpp"
#include "platform/uuid.hpp"

namespace velunda::domain {

struct WorkspaceAccess {
  Uuid ws_id;
  std::string role;  // as it was at the login; rights are never decided by it
};
VELUNDA_RECORD(WorkspaceAccess, SnakeCase, ws_id, role);

// A login. Its row is never updated: a change of membership reaches it only by ending it.
// All operations take the owner pool.
struct Session {
  std::string session_token;
  Uuid account_id;
  std::vector<WorkspaceAccess> accessible_workspaces;
  std::vector<Uuid> logged_in_workspaces;  // the first is the current one

  // Valid for 30 days. The caller sets the cookie.
  static Task<pg::Result<Session>> create(pg::Executor& db, Uuid account_id, std::vector<WorkspaceAccess> accessible,
                                          std::vector<Uuid> logged_in);

  // A session that was found is served from memory for the next 60 seconds.
  static Task<pg::Result<std::optional<Session>>> find_by_token(pg::Pool& pool, std::string_view token);

  // No request that begins after this has returned finds the session.
  Task<pg::Result<>> remove(pg::Pool& pool) const;

  // Deletes the account's sessions that name the workspace, and gives their tokens for `session_cache::invalidate`.
  static Task<pg::Result<std::vector<std::string>>> delete_in_workspace(pg::Transaction& tx, Uuid account_id,
                                                                        Uuid workspace_id);
};

namespace session_cache {
// For whoever deletes a session's row by other means; to be called after the commit.
void invalidate(const std::string& token);
}  // namespace session_cache

}  // namespace velunda::domain
