/*
 * Serves the consent text of a plan and the retention and language settings of the workspace. Each
 * handler first derives a `WorkspaceUser` from the session's caller and stops if that fails, so
 * the calls after it have a workspace to work on. The consent text is written inside a transaction
 * from `begin_with_rls`, while the settings go through `admin_db`, where the workspace id passed
 * along selects what is read or changed.
 */
#include "routes/account/account.hpp"
#include "routes/prelude.hpp"
#include "services/gdpr/consent.hpp"
#include "services/permission_service/permission_service.hpp"
#include "services/workspace_settings.hpp"

namespace velunda::routes::account {
namespace {

namespace settings = services::workspace_settings;

// Looks for the plan, asks for the right to write it and stores the text, all in one transaction.
// The lookup comes first, so an unknown id is answered with "Plan not found" before the permission
// service is asked about it.
Task<AppResult<Status>> update_plan_consent(AppState& state, const AuthenticatedUser& caller, Path<std::string> plan_id,
                                            Json<ConsentTextRequest> body) {
  const auto user = TRY(WorkspaceUser::of(caller));

  auto tx = TRY(co_await begin_with_rls(state.db, user.workspace_id) | or_internal());
  // The id fetched is not used; what counts is that a row exists. A deleted plan, one of another
  // workspace, or the id of a fill gives none.
  TRY(co_await tx.fetch_optional<std::string>(
          "SELECT id FROM strips WHERE id = $1 AND workspace_id = $2 AND kind = 'plan' AND deleted_at IS NULL",
          *plan_id, user.workspace_id) |
      or_not_found("Plan not found"));
  TRY(co_await services::PermissionService::require(tx, user, *plan_id, services::PlanAction::Write));
  // The transaction is handed on through `tx.committing()` and no commit follows here, so a
  // further step on `tx` belongs above this call.
  TRY(co_await services::set_consent_text(tx.committing(), user.workspace_id, *plan_id, body->consent_text));
  co_return Status{200};
}

// Reading needs no admin right; the update below does.
Task<AppResult<Json<RetentionSettings>>> get_retention_settings(AppState& state, const AuthenticatedUser& caller) {
  const auto user = TRY(WorkspaceUser::of(caller));
  const auto days = TRY(co_await settings::fill_retention_days(state.admin_db, user.workspace_id));
  co_return Json{RetentionSettings{days}};
}

Task<AppResult<Status>> update_retention_settings(AppState& state, const AuthenticatedUser& caller,
                                                  Json<RetentionSettings> body) {
  const auto user = TRY(WorkspaceUser::of(caller));
  TRY(user.require_admin());
  // For this test an empty value counts as 0, so none and 0 pass and -1 is refused. The body
  // itself is passed on unchanged, which keeps none distinct from 0.
  if (body->fill_retention_days.value_or(0) < 0) co_return bad_request("Retention period must not be negative");
  TRY(co_await settings::set_fill_retention_days(state.admin_db, user.workspace_id, body->fill_retention_days));
  co_return Status{200};
}

Task<AppResult<Json<LanguageSettings>>> get_language_settings(AppState& state, const AuthenticatedUser& caller) {
  const auto user = TRY(WorkspaceUser::of(caller));
  auto language = TRY(co_await settings::default_language(state.admin_db, user.workspace_id));
  co_return Json{LanguageSettings{std::move(language)}};
}

Task<AppResult<Status>> update_language_settings(AppState& state, const AuthenticatedUser& caller,
                                                 Json<LanguageSettings> body) {
  const auto user = TRY(WorkspaceUser::of(caller));
  // An absent language is passed on as an empty optional.
  TRY(co_await settings::set_default_language(state.admin_db, user.workspace_id, std::move(body->default_language)));
  co_return Status{200};
}

}  // namespace

// Carries the retention and language routes too, not just the one its name tells of.
http::Router plan_consent_routes() {
  return http::Router()
      .put("/api/form-plans/:id/consent", update_plan_consent)
      .get("/api/workspace/retention", get_retention_settings)
      .put("/api/workspace/retention", update_retention_settings)
      .get("/api/workspace/language", get_language_settings)
      .put("/api/workspace/language", update_language_settings);
}

}  // namespace velunda::routes::account
