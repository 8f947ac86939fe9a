/*
 * Handles requests on permission groups and their members. A request that names a workspace checks
 * the caller's role in it at once, while one that names a group must first find out which
 * workspace the group belongs to. Only after the role check is a transaction opened for that
 * workspace, in which GroupService does the work. Changes that can take away or grant access
 * invalidate the affected access after the commit. Errors travel as HTTP statuses, through small
 * helpers that give the same failure the same answer.
 */
#include "routes/groups/groups.hpp"

#include "domain/pagination.hpp"
#include "routes/prelude.hpp"
#include "services/group_service.hpp"
#include "services/permission_service/permission_service.hpp"
#include "services/rbac_service.hpp"

namespace velunda::routes::groups {
namespace {

using domain::GroupMemberWithDetails;
using domain::ListResponse;
using domain::PermissionGroup;
using services::GroupService;
using services::PermissionService;

// Asks as the owner, since row-level security hides a group until its workspace is known.
Task<StatusResult<Uuid>> workspace_of(AppState& state, Uuid group_id, std::string_view log_context = {}) {
  // This connection serves only to read the group's workspace. The handler's own statements run in
  // the transaction opened later, under row-level security.
  auto owner = TRY(co_await state.admin_db.acquire() | or_status(500, "DB error"));
  // A failed query gives 500 and a missing group 404, so an unknown id is answered before any role
  // is checked.
  const auto group =
      TRY(co_await GroupService::get_group(owner, group_id) | or_status(500, log_context) | if_absent(404));
  co_return group.workspace_id;
}

// Binds the transaction to one workspace, which the callers settle and check beforehand.
Task<StatusResult<pg::Transaction>> begin(AppState& state, Uuid workspace_id) {
  co_return co_await begin_with_rls(state.db, workspace_id) | or_status(500, "Failed to begin transaction");
}

Task<StatusResult<>> commit(pg::Transaction& tx) {
  co_return co_await tx.commit() | or_status(500, "Failed to commit transaction");
}

// Any role will do, whatever its name.
Task<StatusResult<pg::Transaction>> begin_as_reader(AppState& state, const AuthenticatedUser& user, Uuid group_id,
                                                    std::string_view log_context = {}) {
  const auto workspace_id = TRY(co_await workspace_of(state, group_id, log_context));
  // Access to the workspace and at least one role in it are both needed. The roles are not fetched
  // when the first test already refuses.
  if (!user.can_access(workspace_id) || services::RbacService::get_user_roles(user.account_id, workspace_id).empty())
    co_return bare_status(403);
  // Opened last, so a refused caller costs no transaction.
  co_return co_await begin(state, workspace_id);
}

// Follows the same steps as begin_as_reader, but asks for the admin role in the group's workspace.
Task<StatusResult<pg::Transaction>> begin_as_admin(AppState& state, const AuthenticatedUser& user, Uuid group_id) {
  const auto workspace_id = TRY(co_await workspace_of(state, group_id));
  TRY(user.require_admin(workspace_id));
  co_return co_await begin(state, workspace_id);
}

Task<StatusResult<Json<ListResponse<PermissionGroup>>>> list_groups(AppState& state, const AuthenticatedUser& user,
                                                                    Path<Uuid> workspace_id) {
  // The workspace is in the path, so no lookup is needed. An operator may list the groups, whereas
  // creating one takes an admin.
  TRY(user.require_admin_or_operator(*workspace_id));
  auto tx = TRY(co_await begin(state, *workspace_id));
  auto groups = TRY(co_await GroupService::list_groups(tx, *workspace_id) | or_status(500, "Failed to list groups"));
  TRY(co_await commit(tx));
  co_return Json{ListResponse<PermissionGroup>{std::move(groups)}};
}

Task<StatusResult<Json<GroupResponse>>> create_group(AppState& state, const AuthenticatedUser& user,
                                                     Path<Uuid> workspace_id,
                                                     Json<domain::CreatePermissionGroup> body) {
  TRY(user.require_admin(*workspace_id));
  auto tx = TRY(co_await begin(state, *workspace_id));
  // The caller's account id goes along with the new group's data as the one who creates it.
  auto group = TRY(co_await GroupService::create_group(tx, *workspace_id, *body, user.account_id) |
                   or_status(500, "Failed to create group"));
  // Comes before the reply, so a commit that fails gives 500 and not a group that was never
  // stored.
  TRY(co_await commit(tx));
  co_return Json{GroupResponse{std::move(group)}};
}

Task<StatusResult<Json<GroupResponse>>> get_group(AppState& state, const AuthenticatedUser& user, Path<Uuid> group_id) {
  // One text serves both reads of the group, the one that finds its workspace and the one below.
  constexpr std::string_view failure = "Failed to get group";
  auto tx = TRY(co_await begin_as_reader(state, user, *group_id, failure));
  // Reads the group again, this time inside the workspace's transaction. It may have been deleted
  // since the first read, so absence is a 404 here too.
  auto group = TRY(co_await GroupService::get_group(tx, *group_id) | or_status(500, failure) | if_absent(404));
  TRY(co_await commit(tx));
  co_return Json{GroupResponse{std::move(group)}};
}

Task<StatusResult<Json<GroupResponse>>> update_group(AppState& state, const AuthenticatedUser& user,
                                                     Path<Uuid> group_id, Json<domain::UpdatePermissionGroup> body) {
  // Settles existence, role and transaction in one step, so the body is not applied for a caller
  // who is refused.
  auto tx = TRY(co_await begin_as_admin(state, user, *group_id));
  auto group =
      TRY(co_await GroupService::update_group(tx, *group_id, *body) | or_status(500, "Failed to update group"));
  TRY(co_await commit(tx));
  co_return Json{GroupResponse{std::move(group)}};
}

Task<StatusResult<Status>> delete_group(AppState& state, const AuthenticatedUser& user, Path<Uuid> group_id) {
  auto tx = TRY(co_await begin_as_admin(state, user, *group_id));
  TRY(co_await GroupService::delete_group(tx, *group_id) | or_status(500, "Failed to delete group"));
  TRY(co_await commit(tx));
  // Drops the access of all users, since the members the group had are not known here. It follows
  // the commit because access worked out again any earlier could still rest on the old rows.
  PermissionService::invalidate_all_access();
  co_return no_content;
}

Task<StatusResult<Json<ListResponse<GroupMemberWithDetails>>>> list_members(AppState& state,
                                                                            const AuthenticatedUser& user,
                                                                            Path<Uuid> group_id) {
  // Any role in the workspace is enough to see the members, while adding or removing one takes an
  // admin.
  auto tx = TRY(co_await begin_as_reader(state, user, *group_id));
  auto members = TRY(co_await GroupService::list_members(tx, *group_id) | or_status(500, "Failed to list members"));
  TRY(co_await commit(tx));
  co_return Json{ListResponse<GroupMemberWithDetails>{std::move(members)}};
}

Task<StatusResult<Status>> add_member(AppState& state, const AuthenticatedUser& user, Path<Uuid> group_id,
                                      Json<domain::AddGroupMember> body) {
  auto tx = TRY(co_await begin_as_admin(state, user, *group_id));
  // The first account is the one that joins, the second is the admin who adds it. Both have the
  // same type, so a swap would compile.
  TRY(co_await GroupService::add_member(tx, *group_id, body->account_id, user.account_id) |
      or_status(500, "Failed to add member"));
  TRY(co_await commit(tx));
  // Only this account's access changes, so the others keep theirs. As with deletion, the commit
  // has to come first.
  PermissionService::invalidate_access_for_user(body->account_id);
  co_return Status{201};
}

// The two path values follow the order of the ids in the route, group before account. They share a
// type, so the compiler would not notice an exchange.
Task<StatusResult<Status>> remove_member(AppState& state, const AuthenticatedUser& user, Path<Uuid> group_id,
                                         Path<Uuid> account_id) {
  auto tx = TRY(co_await begin_as_admin(state, user, *group_id));
  TRY(co_await GroupService::remove_member(tx, *group_id, *account_id) | or_status(500, "Failed to remove member"));
  TRY(co_await commit(tx));
  // Without this, access worked out while the account was still a member could go on being used.
  PermissionService::invalidate_access_for_user(*account_id);
  co_return no_content;
}

}  // namespace

http::Router routes() {
  return http::Router()
      .get("/api/workspaces/:workspace_id/groups", list_groups)
      .post("/api/workspaces/:workspace_id/groups", create_group)
      .get("/api/groups/:group_id", get_group)
      .put("/api/groups/:group_id", update_group)
      .del("/api/groups/:group_id", delete_group)
      .get("/api/groups/:group_id/members", list_members)
      .post("/api/groups/:group_id/members", add_member)
      .del("/api/groups/:group_id/members/:account_id", remove_member);
}

}  // namespace velunda::routes::groups
