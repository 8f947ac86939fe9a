/*
 * Lists, reads, soft-deletes, duplicates and purges plans. Each handler derives a workspace user
 * from the session, opens a transaction in that workspace and asks PermissionService before it
 * returns or changes a plan. TRY leaves the handler at the first failure, so a commit is reached
 * only when the steps before it succeeded. Listing and reading share with_tags() to build their
 * items, and the purge hands its transaction over to services::purge_plan().
 */
#include "routes/plans/plans.hpp"

#include "domain/plan.hpp"
#include "platform/async/runtime.hpp"
#include "routes/prelude.hpp"
#include "services/permission_service/permission_service.hpp"
#include "services/plan_service.hpp"
#include "services/strip_purge.hpp"
#include "services/strip_service.hpp"
#include "services/tag_service.hpp"

namespace velunda::routes::plans {
namespace {

namespace plan_service = services::plan_service;
using services::PermissionService;
using services::PlanAction;
using services::StripService;

// Fetches the tags of all the plans in one call instead of one per plan, then joins them by id.
// The result has one item per plan in the same order, which keeps the sorting of the listing.
Task<AppResult<std::vector<FormPlanItem>>> with_tags(pg::Transaction& tx, std::vector<plan_service::LivePlan> plans) {
  std::vector<std::string> ids;
  for (const auto& plan : plans) ids.push_back(plan.id);
  auto tags = TRY(co_await services::fetch_tags_for_strips(tx, ids) | or_internal("Failed to fetch tags"));

  std::vector<FormPlanItem> items;
  // The id is copied while name and path are moved, because the same initialiser reads plan.id
  // again at its end to look up the tags.
  for (auto& plan : plans)
    items.push_back({plan.id, std::move(plan.name), std::move(plan.path), plan.created_at.to_rfc3339(),
                     plan.updated_at.to_rfc3339(), plan.fill_count, std::move(tags[plan.id])});
  co_return items;
}

Task<AppResult<Json<domain::PaginatedResponse<FormPlanItem>>>> list_form_plans(AppState& state,
                                                                               const AuthenticatedUser& caller,
                                                                               Query<ListFormPlansQuery> query) {
  // Here alone the request may name a workspace; the other handlers take it from the session.
  const auto user = TRY(WorkspaceUser::of(caller, query->workspace_id));
  auto tx = TRY(co_await begin_in_workspace(state, user.workspace_id));
  // Handed to the list query instead of being applied to its result: dropping unreadable plans
  // afterwards would leave short pages and a total that counts plans the caller may not see.
  const auto readable =
      TRY(co_await PermissionService::plan_read_access_filter(tx, user) | or_internal("Permission check failed"));

  // The comparison holds only for exactly "asc". An absent sort order, "ASC" or any other text
  // gives false.
  const plan_service::Listing listing{domain::Page::requested(query->limit, query->offset), query->sort_by,
                                      query->sort_order == "asc"};
  auto page = TRY(co_await plan_service::list(tx, user.workspace_id, readable, listing));
  auto items = TRY(co_await with_tags(tx, std::move(page.items)));
  TRY(co_await tx.commit() | or_internal("Failed to commit transaction"));
  co_return Json{domain::PaginatedResponse{std::move(items), page.total_count, page.limit, page.offset}};
}

Task<AppResult<Json<FormPlanItem>>> get_form_plan(AppState& state, const AuthenticatedUser& caller,
                                                  Path<std::string> id) {
  const auto user = TRY(WorkspaceUser::of(caller));
  auto tx = TRY(co_await begin_in_workspace(state, user.workspace_id));
  // The lookup precedes the permission check, so an unknown or deleted plan answers 404 whatever
  // the caller's rights.
  const auto plan = TRY(co_await plan_service::find_live(tx, user.workspace_id, *id) |
                        or_internal("Failed to get form plan") | or_not_found("Plan not found"));
  TRY(co_await PermissionService::require(tx, user, *id, PlanAction::Read));
  // The parentheses make a vector with one copy of the plan. with_tags() returns one item per
  // plan, so front() has an element.
  auto items = TRY(co_await with_tags(tx, std::vector(1, plan)));
  co_return Json{std::move(items.front())};
}

Task<AppResult<Status>> delete_form_plan(AppState& state, const AuthenticatedUser& caller, Path<std::string> id) {
  const auto user = TRY(WorkspaceUser::of(caller));
  auto tx = TRY(co_await begin_in_workspace(state, user.workspace_id));
  // Serves only to tell whether a live plan exists; the returned id is dropped. A plan that is
  // already soft-deleted gives 404, so deleting twice does not succeed twice in a row.
  TRY(co_await tx.fetch_optional<std::string>(
          "SELECT id FROM strips WHERE id = $1 AND workspace_id = $2 AND kind = 'plan' AND deleted_at IS NULL", *id,
          user.workspace_id) |
      or_internal("Failed to query plan") | or_not_found("Plan not found"));
  TRY(co_await PermissionService::require(tx, user, *id, PlanAction::Delete));

  // Repeats the deleted_at condition because the query above takes no lock. If another request
  // deletes the plan in between, this changes no row, the first deletion time stands and the
  // answer is still 204.
  TRY(co_await tx.execute("UPDATE strips SET deleted_at = NOW() WHERE id = $1 AND workspace_id = $2 AND kind = 'plan' "
                          "AND deleted_at IS NULL",
                          *id, user.workspace_id) |
      or_internal("Failed to delete plan"));
  TRY(co_await tx.commit() | or_internal("Failed to commit transaction"));
  co_return no_content;
}

// Copies a plan's datoms and tags into a new plan created by the caller. Read access to the source
// is enough, since the source is not changed.
Task<AppResult<Json<DuplicatePlanResponse>>> duplicate_form_plan(AppState& state, const AuthenticatedUser& caller,
                                                                 Path<std::string> source_id) {
  const auto user = TRY(WorkspaceUser::of(caller));
  auto tx = TRY(co_await begin_in_workspace(state, user.workspace_id));
  TRY(co_await PermissionService::require(tx, user, *source_id, PlanAction::Read));
  // COALESCE gives a nameless source the name domain::unnamed_plan, so a null never reaches the
  // name of the copy.
  const auto source_name =
      TRY(co_await tx.fetch_optional<std::string>("SELECT COALESCE(name, $3) FROM strips WHERE id = $1 AND "
                                                  "workspace_id = $2 AND kind = 'plan' AND deleted_at IS NULL",
                                                  *source_id, user.workspace_id, domain::unnamed_plan) |
          or_internal("Failed to get source plan") | or_not_found("Plan not found"));
  auto source =
      TRY(co_await StripService::read_strip_datoms(tx, *source_id, user.workspace_id, domain::StripKind::Plan));
  // Capturing by reference works because the coroutine waits for the result, which keeps `source`
  // alive until then. It is moved from and must not be used afterwards.
  const auto datoms = co_await async::computing([&] { return domain::remap_entity_ids(std::move(source)); });

  // A plan called "Intake" becomes "Intake (copy)", and a copy of that "Intake (copy) (copy)".
  DuplicatePlanResponse copy{new_ulid(), source_name + " (copy)"};
  // Comes first among the writes, as the tags and datoms below are stored under the new plan's id.
  TRY(co_await plan_service::insert(
          tx, {copy.plan_id, copy.name, user, state.strip_storage_path},
          {"Failed to get strip source", "Failed to generate path", "Failed to create plan"}) |
      or_internal());
  // Before the file is written, which no rollback would take back.
  TRY(co_await tx.execute(
          "INSERT INTO strip_tags (strip_id, tag_id) SELECT $1, tag_id FROM strip_tags WHERE strip_id = $2",
          copy.plan_id, *source_id) |
      or_internal("Failed to copy tags"));
  TRY(co_await StripService::write_plan_datoms(tx, copy.plan_id, user.workspace_id, datoms,
                                               {.holder_id = user.account_id, .reason = "duplicate_plan"}));
  TRY(co_await tx.commit() | or_internal("Failed to commit"));

  log::info("Duplicated plan {} -> {} in workspace {}", *source_id, copy.plan_id, user.workspace_id);
  co_return Json{std::move(copy), 201};
}

// Removes a plan and its fills for good. The query has no deleted_at condition, so a plan that was
// soft-deleted earlier can still be purged.
Task<AppResult<Status>> purge_form_plan(AppState& state, const AuthenticatedUser& caller, Path<std::string> id) {
  const auto user = TRY(WorkspaceUser::of(caller));
  auto tx = TRY(co_await begin_in_workspace(state, user.workspace_id));
  // The lock waits for fills that are being created, and admits no new one.
  TRY(co_await tx.fetch_optional<std::string>(
          "SELECT id FROM strips WHERE id = $1 AND workspace_id = $2 AND kind = 'plan' FOR UPDATE", *id,
          user.workspace_id) |
      or_internal("Failed to query plan") | or_not_found("Plan not found"));
  // Asks for the same right as a soft delete. A refusal returns before anything is removed.
  TRY(co_await PermissionService::require(tx, user, *id, PlanAction::Delete));

  // The transaction is moved away, so it cannot be used after this call and there is no commit
  // here. The result is the number of fills purged, which is only logged.
  const auto fills =
      TRY(co_await services::purge_plan(std::move(tx), *state.attachment_storage, user.workspace_id, *id));
  log::info("Permanently purged plan {} and {} fills from workspace {}", *id, fills, user.workspace_id);
  co_return no_content;
}

}  // namespace

http::Router routes() {
  return http::Router()
      .get("/api/form-plans", list_form_plans)
      .get("/api/form-plans/:id", get_form_plan)
      .del("/api/form-plans/:id", delete_form_plan)
      .post("/api/form-plans/:id/duplicate", duplicate_form_plan)
      .post("/api/form-plans/:id/purge", purge_form_plan);
}

}  // namespace velunda::routes::plans
