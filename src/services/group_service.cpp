/*
 * Stores permission groups and their members, with one SQL statement to each method. No method
 * begins or commits a transaction, so several can be joined in one by the caller. Nor do those
 * that take a group id look at its workspace or at who is asking; `get_group` returns the
 * workspace for a caller to compare.
 */
#include "services/group_service.hpp"

#include "platform/pg/pg.hpp"

namespace velunda::services {

using domain::GroupMemberWithDetails;
using domain::PermissionGroup;

// An unknown id gives nullopt, not an error.
Task<pg::Result<std::optional<PermissionGroup>>> GroupService::get_group(pg::Executor& db, Uuid group_id) {
  return db.fetch_optional<PermissionGroup>(
      R"(SELECT id, workspace_id, name, description, created_by, created_at, updated_at
         FROM permission_groups WHERE id = $1)",
      group_id);
}

// A workspace without groups and one that does not exist both give an empty list.
Task<pg::Result<std::vector<PermissionGroup>>> GroupService::list_groups(pg::Executor& db, Uuid workspace_id) {
  return db.fetch_all<PermissionGroup>(
      R"(SELECT id, workspace_id, name, description, created_by, created_at, updated_at
         FROM permission_groups WHERE workspace_id = $1 ORDER BY name)",
      workspace_id);
}

Task<pg::Result<PermissionGroup>> GroupService::create_group(pg::Executor& db, Uuid workspace_id,
                                                             const domain::CreatePermissionGroup& group,
                                                             Uuid created_by) {
  return db.fetch_one<PermissionGroup>(
      R"(INSERT INTO permission_groups (workspace_id, name, description, created_by) VALUES ($1, $2, $3, $4)
         RETURNING id, workspace_id, name, description, created_by, created_at, updated_at)",
      workspace_id, group.name, group.description, created_by);
}

// A field that is not set arrives as NULL, and COALESCE then keeps the old value. So a description
// can be replaced, even by an empty text, but not set back to NULL. `updated_at` moves even if
// nothing else changes.
Task<pg::Result<PermissionGroup>> GroupService::update_group(pg::Executor& db, Uuid group_id,
                                                             const domain::UpdatePermissionGroup& update) {
  return db.fetch_one<PermissionGroup>(
      R"(UPDATE permission_groups
         SET name = COALESCE($2, name), description = COALESCE($3, description), updated_at = NOW()
         WHERE id = $1
         RETURNING id, workspace_id, name, description, created_by, created_at, updated_at)",
      group_id, update.name, update.description);
}

// Succeeds as well if there is no such group, since the number of deleted rows is not looked at.
Task<pg::Result<>> GroupService::delete_group(pg::Executor& db, Uuid group_id) {
  TRY(co_await db.execute("DELETE FROM permission_groups WHERE id = $1", group_id));
  co_return ok;
}

// The e-mail address is read from the account on each call, so a changed one shows up at once.
Task<pg::Result<std::vector<GroupMemberWithDetails>>> GroupService::list_members(pg::Executor& db, Uuid group_id) {
  return db.fetch_all<GroupMemberWithDetails>(
      R"(SELECT gm.id, gm.group_id, gm.account_id, a.email, gm.added_by, gm.added_at
         FROM group_members gm JOIN account a ON a.id = gm.account_id
         WHERE gm.group_id = $1 ORDER BY a.email)",
      group_id);
}

// Adding a member again succeeds and changes nothing: the row keeps its first `added_by` and
// `added_at`.
Task<pg::Result<>> GroupService::add_member(pg::Executor& db, Uuid group_id, Uuid account_id, Uuid added_by) {
  TRY(co_await db.execute(R"(INSERT INTO group_members (group_id, account_id, added_by) VALUES ($1, $2, $3)
                             ON CONFLICT (group_id, account_id) DO NOTHING)",
                          group_id, account_id, added_by));
  co_return ok;
}

// Removing somebody who is not a member succeeds too, so a repeated call does no harm.
Task<pg::Result<>> GroupService::remove_member(pg::Executor& db, Uuid group_id, Uuid account_id) {
  TRY(co_await db.execute("DELETE FROM group_members WHERE group_id = $1 AND account_id = $2", group_id, account_id));
  co_return ok;
}

}  // namespace velunda::services
