/*
 * Serves the datoms of a fill or a plan. Both handlers check the caller and read the rows in a
 * transaction, commit it, and only then read the datoms from the strip's file. A fill's datoms are
 * wrapped in an object with its details, while a plan's file text is sent on as it is.
 */
#include "platform/async/runtime.hpp"
#include "routes/strip/common.hpp"
#include "services/permission_service/permission_service.hpp"
#include "services/strip_service.hpp"
#include "services/tag_service.hpp"
#include "services/webhook_service/configs.hpp"

namespace velunda::routes::strip {
namespace {

using services::PermissionService;
using services::StripService;
using services::webhook_service::WebhookService;

// A failure is logged and then looks like a plan without a text, so it cannot keep the fill from
// being served. The SQL test against '' also drops nulls, as a comparison with null is not true.
Task<std::optional<std::string>> fetch_consent_text(pg::Transaction& tx, Uuid workspace_id, std::string_view plan_id) {
  // In PostgreSQL a failed statement blocks the rest of its transaction, and the webhook and tag
  // queries still have to run in this one; hence `attempt`.
  auto text = co_await tx.attempt([&] {
    return tx.fetch_optional<std::string>(
        R"(SELECT summary->>'consent_text' FROM strips
           WHERE id = $1 AND workspace_id = $2 AND kind = 'plan' AND summary->>'consent_text' <> '')",
        plan_id, workspace_id);
  });
  if (!text) log::warn("Failed to fetch consent text for plan {}: {}", plan_id, text.error());
  co_return std::move(text).value_or(std::nullopt);
}

// A failed lookup counts as no webhook.
Task<bool> has_webhook(pg::Transaction& tx, Uuid workspace_id, std::string_view plan_id) {
  const auto configs = co_await tx.attempt(
      [&] { return WebhookService::list_active_for_event(tx, workspace_id, "fill_save", plan_id); });
  co_return configs && !configs->empty();
}

// Room enough for the members of a fill's answer other than its datoms and highlights, unless it has many tags.
constexpr std::size_t rest_of_answer = 4096;

// All of the answer that comes from the database.
Task<AppResult<FillDatomsResponse>> describe_fill(pg::Transaction& tx, const domain::Strip& fill) {
  // Columns that are null get a default, so a fill without a status is shown as a draft.
  FillDatomsResponse described{.plan_id = fill.parent_id.value_or(""),
                               .case_number = fill.case_number.value_or(""),
                               .status = fill.status.value_or("draft"),
                               .created_at = fill.created_at};
  described.consent_text = co_await fetch_consent_text(tx, fill.workspace_id, described.plan_id);
  described.has_webhook = co_await has_webhook(tx, fill.workspace_id, described.plan_id);
  // Unlike the consent text and the webhook, tags are required: if they cannot be fetched, the
  // request fails.
  auto tags = TRY(co_await services::fetch_tags_for_strips(tx, {&fill.id, 1}) | or_internal("Failed to fetch tags"));
  described.tags = std::move(tags[fill.id]);
  co_return described;
}

// Both handlers give their connection back before they read the file, which may hold 100 MB.

Task<AppResult<http::Response>> get_fill_datoms(AppState& state, WorkspaceUser user, Path<std::string> fill_id) {
  auto tx = TRY(co_await begin_with_rls(state.db, user.workspace_id));
  const auto fill = TRY(co_await find_readable_fill(tx, user, *fill_id));
  auto answer = TRY(co_await describe_fill(tx, fill.strip));
  TRY(co_await tx.commit());

  // A fill that was never saved gets the text [], which keeps the answer valid JSON.
  answer.datoms =
      TRY(fill_content(co_await StripService::read_strip_file_as_json(fill.source_base_path, fill.strip.path), *fill_id,
                       json::Raw{"[]"}));
  // Both parts count as work, since the datoms are copied and the summary is parsed for its
  // highlights. The lambda may use locals by reference because this coroutine waits for it.
  const auto size = answer.datoms.text.size() + summary_size(fill.strip);
  co_return co_await async::computing_if_large(size, [&] {
    answer.highlights_summary = highlights_of(fill.strip);
    // With room for the rest, the datoms are copied once, not again each time the text outgrows its buffer.
    std::string body;
    // With 1,000,000 bytes of datoms and a summary of 2,000, this reserves 1,006,096.
    body.reserve(size + rest_of_answer);
    json::write(body, answer);
    return http::content("application/json", std::move(body));
  });
}

Task<AppResult<http::Response>> get_plan_datoms(AppState& state, WorkspaceUser user, Path<std::string> plan_id) {
  auto tx = TRY(co_await begin_with_rls(state.db, user.workspace_id));
  // The right is checked before the row is looked up, the reverse of the order for a fill.
  TRY(co_await PermissionService::require(tx, user, *plan_id, services::PlanAction::Read));
  // Asking for the kind `Plan` makes the id of a fill end in 404 here.
  const auto plan =
      TRY(co_await StripService::get_strip_with_source(tx, *plan_id, user.workspace_id, domain::StripKind::Plan) |
          or_not_found(plan_not_found(*plan_id)));
  TRY(co_await tx.commit());

  // A plan whose file is missing is reported as not found, where a fill without one is merely
  // empty.
  auto datoms = TRY(co_await StripService::read_strip_file_as_json(plan.source_base_path, plan.strip.path) |
                    or_not_found(plan_not_found(*plan_id)));
  co_return http::content("application/json", std::move(datoms.text));
}

}  // namespace

http::Router datom_routes() {
  return http::Router().get("/api/fills/:fill_id", get_fill_datoms).get("/api/plans/:plan_id/datoms", get_plan_datoms);
}

}  // namespace velunda::routes::strip
