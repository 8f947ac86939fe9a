/*
 * Saves a plan posted by the editor, creating it when the workspace has none with that id. The
 * handler stamps the datoms with their author and converts them, then updates or inserts the
 * plan's record and writes its datoms in one transaction. After the commit it returns the stamped
 * datoms, so the client gets them back with the author marks that were stored.
 */
#include "routes/plan_save/plan_save.hpp"

#include "domain/plan.hpp"
#include "platform/json/value.hpp"
#include "routes/prelude.hpp"
#include "services/author.hpp"
#include "services/permission_service/permission_service.hpp"
#include "services/plan_service.hpp"
#include "services/strip_service.hpp"

namespace velunda::routes::plan_save {
namespace {

namespace plan_service = services::plan_service;
using services::PermissionService;

struct SavePlanRequest {
  std::string plan_id;
  std::vector<domain::JsonDatom> datoms;
  // When absent, a new plan gets the generated default name, while an existing one is renamed to
  // domain::unnamed_plan; its former name is not kept.
  std::optional<std::string> name;
  json::Value search_schema;  // only handed back
};
VELUNDA_RECORD(SavePlanRequest, CamelCase, plan_id, datoms, name, search_schema);

// strip_id and plan_id both carry the id from the request.
struct SavePlanResponse {
  std::string strip_id;
  std::string plan_id;
  std::size_t datom_count;
  json::Value search_schema;
  std::vector<domain::JsonDatom> datoms;
};
VELUNDA_RECORD(SavePlanResponse, CamelCase, strip_id, plan_id, datom_count, search_schema, datoms);

// Tells save_plan() which branch was taken, and so whether access answers have to be invalidated.
enum class Row { Created, Renamed };

Task<AppResult<Row>> upsert_plan_record(AppState& state, pg::Transaction& tx, WorkspaceUser user,
                                        const SavePlanRequest& edit) {
  const auto& id = edit.plan_id;
  const auto statement_failed = or_internal("Failed to save plan: Database error");

  // Locks an existing record first, so that the permission check and the rename act on a plan that
  // a concurrent save cannot change in between.
  const bool exists = TRY(co_await plan_service::lock_if_exists(tx, user.workspace_id, id) | statement_failed);
  if (exists) {
    TRY(co_await PermissionService::require(tx, user, id, services::PlanAction::Write));
    const std::string_view name = edit.name ? *edit.name : domain::unnamed_plan;
    TRY(co_await plan_service::rename(tx, user.workspace_id, id, name) | statement_failed);
    log::info("Updated existing plan {}", id);
    co_return Row::Renamed;
  }

  const auto name = edit.name.value_or(domain::default_plan_name());
  TRY(co_await plan_service::insert(tx, {id, name, user, state.strip_storage_path},
                                    {"Failed to get/create strip source", "Invalid ID", "Database error"}) |
      or_internal("Failed to save plan"));
  log::info("Created new plan {}", id);
  co_return Row::Created;
}

Task<AppResult<Json<SavePlanResponse>>> save_plan(AppState& state, WorkspaceUser user, Json<SavePlanRequest> edit) {
  const auto& id = edit->plan_id;
  log::info("Saving plan {} with {} datoms", id, edit->datoms.size());

  // Looked up through the pool before the transaction begins, so a failure here leaves nothing to
  // undo.
  const auto author =
      TRY(co_await services::Author::find(state.db, user.account_id) | or_internal("Failed to get user email"));
  // Has to precede the conversion: the converted copy is what gets stored, and the stamped
  // original is what goes back in the response.
  author.stamp(edit->datoms);
  const auto datoms = domain::json_datoms_to_datoms(edit->datoms);
  log::info("Received search schema from frontend");

  auto tx = TRY(co_await begin_with_rls(state.db, user.workspace_id));
  const auto row = TRY(co_await upsert_plan_record(state, tx, user, *edit));
  // Runs before the commit, so when the write fails the new or renamed record is not committed
  // either.
  TRY(co_await services::StripService::write_plan_datoms(tx, id, user.workspace_id, datoms, author.lock("save_plan")));
  TRY(co_await tx.commit());
  // An answer worked out for this id before the plan existed may no longer hold once it does. A
  // rename changes no grant and needs no invalidation.
  if (row == Row::Created) PermissionService::invalidate_access_for_resource(id);

  log::info("Successfully saved plan {} with {} datoms", id, datoms.size());
  co_return Json{SavePlanResponse{id, id, datoms.size(), std::move(edit->search_schema), std::move(edit->datoms)}};
}

}  // namespace

http::Router routes() { return http::Router().post("/api/plans/save", save_plan); }

}  // namespace velunda::routes::plan_save
