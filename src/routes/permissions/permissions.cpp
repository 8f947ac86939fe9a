/*
 * Grants, lists and revokes permissions on plans and fills. Three handler templates hold the
 * common flow and take Plans or Fills as the policy that supplies the grant table, the types and
 * the access checks. Each handler finds the strip's workspace, opens a transaction there, checks
 * the caller's right, does its work and commits. Granting and revoking then invalidate the access
 * answers held for the strip.
 */
#include "routes/permissions/permissions.hpp"

#include "domain/pagination.hpp"
#include "routes/prelude.hpp"
#include "services/permission_service/grants.hpp"
#include "services/permission_service/permission_service.hpp"
#include "services/rbac_service.hpp"

namespace velunda::routes::permissions {
namespace {

using domain::Actor;
using domain::ListResponse;
using services::FillAction;
using services::PermissionService;
using services::PlanAction;

// What the handlers need to know of each kind of strip.
struct Plans {
  using Grant = domain::GrantPlanPermission;
  using Permission = domain::PlanPermission;
  static constexpr auto table = domain::plan_grants;

  // Passes the database error on as it is; list_permissions() turns it into a status.
  static Task<pg::Result<bool>> may_read(pg::Executor& db, Actor actor, std::string_view id) {
    return PermissionService::can_access_plan(db, actor, id, PlanAction::Read);
  }

  // Unlike may_read(), this turns a database error into a 500 itself, so the handlers use its
  // result with a plain TRY.
  static Task<StatusResult<bool>> may_share(pg::Executor& db, Actor actor, std::string_view id) {
    co_return co_await PermissionService::can_access_plan(db, actor, id, PlanAction::Share) |
        or_status(500, "Failed to check share permission");
  }
};

// Has to offer the same member names as Plans, because the handler templates use them through
// Kind.
struct Fills {
  using Grant = domain::GrantFillPermission;
  using Permission = domain::FillPermission;
  static constexpr auto table = domain::fill_grants;

  static Task<pg::Result<bool>> may_read(pg::Executor& db, Actor actor, std::string_view id) {
    return PermissionService::can_access_fill(db, actor, id, FillAction::Read);
  }

  // Admins and the creator only: no grant on a fill gives this right.
  static Task<StatusResult<bool>> may_share(pg::Executor& db, Actor actor, std::string_view id) {
    // An admin is let through without a query. For others EXISTS yields a row in either case, so
    // an unknown fill or another creator gives false and not a missing-row error.
    if (services::RbacService::is_admin(actor.account_id, actor.workspace_id)) co_return true;
    co_return co_await db.fetch_one<bool>(
        "SELECT EXISTS (SELECT 1 FROM strips WHERE id = $1 AND kind = 'fill' AND workspace_id = $2 AND created_by = "
        "$3)",
        id, actor.workspace_id, actor.account_id) |
        or_status(500, "Failed to check fill creator");
  }
};

// The caller in the workspace of a strip, and a transaction there.
struct Visit {
  // Pairs the caller's account with the strip's workspace, which may differ from the session's
  // current one.
  Actor actor;
  pg::Transaction tx;
};

// Soft-deleted and archived strips are found too.
Task<StatusResult<Visit>> enter_workspace_of(AppState& state, const AuthenticatedUser& user, std::string_view kind,
                                             std::string_view id) {
  // The admin pool is used because the workspace that a row-level security transaction needs is
  // only learned here. Matching on kind as well means that the id of a fill on a plan route gives
  // 404.
  const auto workspace_id = TRY(co_await state.admin_db.fetch_optional<Uuid>(
                                    "SELECT workspace_id FROM strips WHERE id = $1 AND kind = $2", id, kind) |
                                or_status(500, fmt::format("Failed to get {} workspace", kind)) | if_absent(404));
  // Has to come before the transaction, since the workspace was chosen by the strip id in the
  // request and not by the session.
  if (!user.can_access(workspace_id)) co_return bare_status(403);

  auto tx = TRY(co_await begin_with_rls(state.db, workspace_id) | or_status(500, "Failed to begin transaction"));
  co_return Visit{{user.account_id, workspace_id}, std::move(tx)};
}

// Stores a grant for a caller who may share the strip. A refusal returns before anything is
// written.
template <class Kind>
Task<StatusResult<Json<PermissionGrantedResponse>>> grant_permission(AppState& state, const AuthenticatedUser& user,
                                                                     Path<std::string> id,
                                                                     Json<typename Kind::Grant> body) {
  auto [actor, tx] = TRY(co_await enter_workspace_of(state, user, Kind::table.kind, *id));
  const bool allowed = TRY(co_await Kind::may_share(tx, actor, *id));
  if (!allowed) co_return bare_status(403);

  TRY(co_await services::grant_permission(tx, Kind::table, *id, *body, user.account_id) |
      or_status(500, fmt::format("Failed to grant {} permission", Kind::table.kind)));
  TRY(co_await tx.commit() | or_status(500, "Failed to commit transaction"));
  // Follows the commit on purpose: invalidated earlier, an answer could be worked out again from
  // the old grants by a concurrent request and then outlive the change.
  PermissionService::invalidate_access_for_resource(*id);
  co_return Json{PermissionGrantedResponse{"Permission granted successfully"}};
}

// The second template parameter only shortens Kind::Permission in the signature and body; the
// routes name just Kind.
template <class Kind, class Permission = Kind::Permission>
Task<StatusResult<Json<ListResponse<Permission>>>> list_permissions(AppState& state, const AuthenticatedUser& user,
                                                                    Path<std::string> id) {
  auto [actor, tx] = TRY(co_await enter_workspace_of(state, user, Kind::table.kind, *id));
  // Reading the strip is enough to see its grants, whereas changing them takes the share right. On
  // a fill, someone with read access who is neither admin nor creator can therefore list grants
  // but not add or revoke them.
  const bool allowed = TRY(co_await Kind::may_read(tx, actor, *id) | or_status(500, "Failed to check read permission"));
  if (!allowed) co_return bare_status(403);

  auto grants = TRY(co_await services::list_permissions<Permission>(tx, Kind::table, *id) |
                    or_status(500, fmt::format("Failed to list {} permissions", Kind::table.kind)));
  TRY(co_await tx.commit() | or_status(500, "Failed to commit transaction"));
  co_return Json{ListResponse<Permission>{std::move(grants)}};
}

// Needs the same right as granting, and also invalidates only after the commit.
template <class Kind>
Task<StatusResult<Status>> revoke_permission(AppState& state, const AuthenticatedUser& user, Path<std::string> id,
                                             Path<Uuid> permission_id) {
  auto [actor, tx] = TRY(co_await enter_workspace_of(state, user, Kind::table.kind, *id));
  const bool allowed = TRY(co_await Kind::may_share(tx, actor, *id));
  if (!allowed) co_return bare_status(403);

  // The strip id goes along with the permission id because the check above covered this strip
  // alone, not whichever strip a permission id might belong to.
  TRY(co_await services::revoke_permission(tx, Kind::table, *id, *permission_id) |
      or_status(500, fmt::format("Failed to revoke {} permission", Kind::table.kind)));
  TRY(co_await tx.commit() | or_status(500, "Failed to commit transaction"));
  PermissionService::invalidate_access_for_resource(*id);
  co_return no_content;
}

}  // namespace

// Both kinds share the handlers, so plan_id and fill_id in the paths both arrive as the parameter
// `id`.
http::Router routes() {
  return http::Router()
      .post("/api/plans/:plan_id/permissions", grant_permission<Plans>)
      .get("/api/plans/:plan_id/permissions", list_permissions<Plans>)
      .del("/api/plans/:plan_id/permissions/:permission_id", revoke_permission<Plans>)
      .post("/api/fills/:fill_id/permissions", grant_permission<Fills>)
      .get("/api/fills/:fill_id/permissions", list_permissions<Fills>)
      .del("/api/fills/:fill_id/permissions/:permission_id", revoke_permission<Fills>);
}

}  // namespace velunda::routes::permissions
