/*
 * Lists, archives, deletes and purges the fills of a workspace, uploads plans, and purges
 * entities. The workspace comes from the request for the listing and the plan upload, where it is
 * checked against the caller's access, and from the session for the other routes that touch data.
 * Changes run in a transaction opened for that workspace: archiving, soft deletion and the plan
 * upload commit it themselves as their last database step, while the two purges move it into a
 * service.
 */
#include "routes/admin/admin.hpp"

#include <set>

#include "platform/text/text.hpp"
#include "routes/admin/records.hpp"
#include "routes/prelude.hpp"
#include "services/author.hpp"
#include "services/fill_service/listing.hpp"
#include "services/permission_service/permission_service.hpp"
#include "services/plan_service.hpp"
#include "services/strip_purge.hpp"
#include "services/strip_service.hpp"

namespace velunda::routes::admin {
namespace {

namespace fill_service = services::fill_service;
namespace plan_service = services::plan_service;
using services::FillAction;
using services::PermissionService;

// Turns a workspace id sent by the client into a `WorkspaceUser`, which is built only after
// `can_access` agrees. Text that is no UUID is a bad request; a well-formed id without access is
// forbidden. This is a plain function and no coroutine, hence TRY_SYNC.
AppResult<WorkspaceUser> in_named_workspace(const AuthenticatedUser& caller, std::string_view sent_id) {
  const auto workspace_id = TRY_SYNC(Uuid::parse(sent_id) | or_bad_request("Invalid workspace_id"));
  if (!caller.can_access(workspace_id)) return forbidden("Access denied to workspace");
  return WorkspaceUser{caller.account_id, workspace_id};
}

// What is no UUID is dropped.
std::vector<Uuid> distinct_ids(std::string_view list) {
  // The set removes repeats and puts the ids in order. With A and B as valid ids, "B, A,B,x" gives
  // A and B; an empty list gives no ids.
  std::set<Uuid> ids;
  for (const auto piece : text::split(list, ','))
    if (const auto id = Uuid::parse(text::trim(piece))) ids.insert(*id);
  return {ids.begin(), ids.end()};
}

Task<AppResult<Json<domain::PaginatedResponse<fill_service::FormFill>>>> list_form_fills(
    AppState& state, const AuthenticatedUser& caller, Query<FormFillsQuery> query) {
  // Optional in the record but required here, so leaving it out gets this message.
  if (!query->workspace_id) co_return bad_request("workspace_id is required");
  const auto user = TRY(in_named_workspace(caller, *query->workspace_id));
  // Only the exact text `asc` sorts upwards; a missing order, `desc` or `ASC` sorts downwards.
  // Without `show_archived` the flag is false.
  const fill_service::Listing listing{
      .archived = query->show_archived.value_or(false),
      .plan_id = query->plan_id,
      .search = query->search,
      .tag_ids = distinct_ids(query->tag_ids.value_or("")),
      .sort_by = query->sort_by,
      .ascending = query->sort_order == "asc",
      .page = domain::Page::requested(query->limit, query->offset),
  };
  auto tx = TRY(co_await begin_in_workspace(state, user.workspace_id));
  auto page = TRY(co_await fill_service::list(tx, user, listing));
  co_return Json{std::move(page)};
}

// The right is asked before the fill is looked for, so a caller without it does not learn which fills exist.
Task<AppResult<pg::Transaction>> begin_deletion(AppState& state, WorkspaceUser user, std::string_view fill_id) {
  auto tx = TRY(co_await begin_in_workspace(state, user.workspace_id));
  // A check that fails to run is reported as an internal error, apart from a check that says no.
  const bool allowed = TRY(co_await PermissionService::can_access_fill(tx, user, fill_id, FillAction::Delete) |
                           or_internal("Failed to check delete permission"));
  if (!allowed) co_return forbidden("Permission denied");
  // Handed back still open, so that the deletion runs in the same transaction as the check.
  // Finishing it is up to the caller.
  co_return tx;
}

// A soft deletion: the row stays and gets a `deleted_at`, which the other queries on fills here
// test for. `purge_form_fill` is the one that erases.
Task<AppResult<Json<std::nullptr_t>>> delete_form_fill(AppState& state, const AuthenticatedUser& caller,
                                                       Path<std::string> id) {
  const auto user = TRY(WorkspaceUser::of(caller));
  auto tx = TRY(co_await begin_deletion(state, user, *id));
  // The conditions keep out a plan's id, a fill of another workspace and one already deleted.
  // Deleting twice therefore gives "Fill not found" the second time and keeps the first date.
  const auto deleted = TRY(co_await tx.execute(R"(UPDATE strips SET deleted_at = NOW()
                                                  WHERE id = $1 AND workspace_id = $2 AND kind = 'fill' AND deleted_at IS NULL)",
                                               *id, user.workspace_id) |
                           or_internal("Database error deleting fill"));
  if (deleted == 0) co_return not_found("Fill not found");
  TRY(co_await tx.commit() | or_internal("Failed to commit transaction"));
  // The body is the JSON value `null`, not an empty answer.
  co_return Json{nullptr};
}

Task<AppResult<Status>> purge_form_fill(AppState& state, const AuthenticatedUser& caller, Path<std::string> id) {
  const auto user = TRY(WorkspaceUser::of(caller));
  auto tx = TRY(co_await begin_deletion(state, user, *id));
  // The transaction is moved into the service, so `tx` must not be used after this line, and there
  // is no commit here. The log line below is reached only if the purge succeeded.
  TRY(co_await services::purge_fill(std::move(tx), *state.attachment_storage, user.workspace_id, *id));
  log::info("Permanently purged fill {} from workspace {}", *id, user.workspace_id);
  co_return no_content;
}

// Reads the present state and writes the opposite, so sending the request twice brings the fill
// back to where it was. The answer tells which state was reached.
Task<AppResult<Json<ArchiveFillResponse>>> toggle_archive_fill(AppState& state, WorkspaceUser user,
                                                               Path<std::string> id) {
  auto tx = TRY(co_await begin_with_rls(state.db, user.workspace_id));
  // The query yields the state to change to: true for a fill not yet archived. A database error
  // becomes "DB error", and only a missing row becomes "Fill not found".
  const bool archive = TRY(co_await tx.fetch_optional<bool>(R"(SELECT archived_at IS NULL FROM strips
                                                               WHERE id = $1 AND workspace_id = $2 AND kind = 'fill' AND deleted_at IS NULL)",
                                                            *id, user.workspace_id) |
                           or_internal("DB error") | or_not_found("Fill not found"));
  TRY(co_await PermissionService::require(tx, user, *id, FillAction::Write));

  // The CASE has no ELSE, so `archive` = true stores the current time and false stores NULL, which
  // unarchives the fill.
  TRY(co_await tx.execute(R"(UPDATE strips SET archived_at = CASE WHEN $3 THEN NOW() END, updated_at = NOW()
                             WHERE id = $1 AND workspace_id = $2 AND kind = 'fill')",
                          *id, user.workspace_id, archive) |
      or_internal(archive ? "Failed to archive" : "Failed to unarchive"));
  TRY(co_await tx.commit());
  log::info("Fill {} {}archived", *id, archive ? "" : "un");
  co_return Json{ArchiveFillResponse{*id, archive}};
}

// Settles which plan an upload goes to: one found by id or name is renamed, otherwise a new one is
// inserted. It works in the caller's transaction and does not commit, so the plan record and the
// datoms written after it take effect together.
Task<AppResult<UpsertPlanResponse>> rename_or_create(AppState& state, pg::Transaction& tx, WorkspaceUser user,
                                                     const SavePlanRequest& upload) {
  const auto found =
      TRY(co_await plan_service::find_by_id_or_name(tx, user.workspace_id, upload.plan_id, upload.plan_name) |
          or_internal("Database error checking existing plan"));
  if (found) {
    // The lookup may land on a plan that somebody else made, so the right to write is asked for
    // before anything is changed.
    TRY(co_await PermissionService::require(tx, user, *found, services::PlanAction::Write));
    // Matters when the plan was found by its id: this is where a new name takes hold.
    TRY(co_await plan_service::rename(tx, user.workspace_id, *found, upload.plan_name) |
        or_internal("Failed to update plan record"));
    co_return UpsertPlanResponse{*found, false};
  }

  // Made here and not by the database, so the same id serves the insert, the answer and the datoms
  // that follow.
  const auto id = Uuid::random().to_string();
  TRY(co_await plan_service::insert(
          tx, {id, upload.plan_name, user, state.strip_storage_path},
          {.source = "Failed to get/create strip source", .row = "Failed to create plan record"}) |
      or_internal());
  co_return UpsertPlanResponse{id, true};
}

Task<AppResult<Json<UpsertPlanResponse>>> upsert_plan(AppState& state, const AuthenticatedUser& caller,
                                                      Json<SavePlanRequest> upload) {
  const auto user = TRY(in_named_workspace(caller, upload->workspace_id));
  // Trimming serves the test alone: a name of blanks is refused, while " A " is passed on with its
  // blanks.
  if (text::trim(upload->plan_name).empty()) co_return bad_request("Plan name cannot be empty");
  log::info("Upserting plan '{}' with {} datoms for workspace {}", upload->plan_name, upload->datoms.size(),
            user.workspace_id);

  // Not wrapped in TRY: when no author is found, the datoms are stamped with the account id and
  // the name "unknown", and the upload goes on.
  const auto author = co_await services::Author::find(state.db, user.account_id);
  author.value_or(services::Author{user.account_id, "unknown"}).stamp(upload->datoms);
  // Moves the datoms out of the upload, so they must be stamped, and their number logged, before
  // this. The plan's name and id stay in `upload` for `rename_or_create`.
  const auto datoms = domain::json_datoms_to_datoms(std::move(upload->datoms));

  auto tx = TRY(co_await begin_with_rls(state.db, user.workspace_id));
  auto plan = TRY(co_await rename_or_create(state, tx, user, *upload));
  // Uses the id that `rename_or_create` settled on and the same transaction. If writing fails, the
  // commit below is not reached, so no plan is left without its datoms.
  TRY(co_await services::StripService::write_plan_datoms(tx, plan.plan_id, user.workspace_id, datoms,
                                                         {user.account_id, "admin-upload", "upsert_plan"}));
  TRY(co_await tx.commit());
  log::info("Plan {} successfully with plan ID: {}", plan.created ? "created" : "updated", plan.plan_id);
  co_return Json{std::move(plan)};
}

// Asks for the admin right before a transaction is opened. The count in the answer is what the
// service returns.
Task<AppResult<Json<PurgeEntityResponse>>> purge_entity(AppState& state, WorkspaceUser user,
                                                        Path<std::string> entity_id) {
  TRY(user.require_admin());
  auto tx = TRY(co_await begin_in_workspace(state, user.workspace_id));
  // Takes over the transaction, so `tx` is spent after this call.
  const auto purged = TRY(co_await services::purge_entity(std::move(tx), user.workspace_id, *entity_id));
  co_return Json{PurgeEntityResponse{purged}};
}

// A fixed list that needs neither state nor caller, so this is a plain function and no task.
Json<SearchMetadata> get_search_metadata() { return {{{"draft", "inprogress", "completed", "archived"}}}; }

}  // namespace

http::Router routes() {
  return http::Router()
      .get("/api/form-fills", list_form_fills)
      .del("/api/form-fills/:id", delete_form_fill)
      .post("/api/form-fills/:id/purge", purge_form_fill)
      .post("/api/form-fills/:id/archive", toggle_archive_fill)
      .post("/api/plans/upsert", upsert_plan)
      .del("/api/entities/:entity_id/purge", purge_entity)
      .get("/api/search/meta", get_search_metadata);
}

}  // namespace velunda::routes::admin
