/*
 * Keeps webhook configurations in one table, with one SQL statement per operation, each bound to
 * the workspace so that a foreign id finds nothing. Creating and updating run their checks first
 * and return the first refusal before they touch the database. The two list queries see active
 * rows only, while the operations by id reach deactivated rows too.
 */
#include "services/webhook_service/configs.hpp"

#include "platform/pg/pg.hpp"
#include "services/webhook_service/checks.hpp"

namespace velunda::services::webhook_service {
namespace {

using Config = WebhookService::Config;
using Found = WebhookService::Found;

// Absent and empty text both give no plan. An update tells them apart by looking at the original
// field again.
ServiceResult<std::optional<Uuid>> read_plan_filter(const std::optional<std::string>& text) {
  if (!text || text->empty()) return std::nullopt;
  const auto id = Uuid::parse(*text);
  if (!id) return invalid_data("Invalid UUID: " + *text);
  return *id;
}

ServiceResult<> validate_format(std::string_view format) {
  if (format != "json" && format != "xml") return invalid_data("Invalid format");
  return ok;
}

}  // namespace

Task<ServiceResult<std::vector<Config>>> WebhookService::list(pg::Executor& db, Uuid workspace_id) {
  co_return co_await db.fetch_all<Config>(
      "SELECT * FROM webhook_configs WHERE workspace_id = $1 AND is_active = true ORDER BY created_at DESC",
      workspace_id);
}

Task<ServiceResult<std::vector<Config>>> WebhookService::list_active_for_event(pg::Executor& db, Uuid workspace_id,
                                                                               std::string_view event,
                                                                               std::string_view plan_id) {
  // An id that is no UUID becomes NULL. Since a comparison with NULL is not true in SQL, only the
  // webhooks without a plan filter then match.
  const auto plan = Uuid::parse(plan_id);
  co_return co_await db.fetch_all<Config>(
      R"(SELECT * FROM webhook_configs
         WHERE workspace_id = $1 AND is_active = true AND trigger_event = $2 AND (plan_id IS NULL OR plan_id = $3))",
      workspace_id, event, plan ? std::optional(*plan) : std::nullopt);
}

Task<ServiceResult<Config>> WebhookService::create(pg::Executor& db, Uuid workspace_id,
                                                   const domain::CreateWebhookConfig& config) {
  TRY(validate_webhook_url(config.url));
  TRY(validate_headers(config.headers));
  const auto plan_id = TRY(read_plan_filter(config.plan_id));
  TRY(validate_format(config.format));
  // The event and the active flag are not among the inserted columns, so the table decides them.
  co_return co_await db.fetch_one<Config>(
      R"(INSERT INTO webhook_configs (workspace_id, name, url, format, headers, plan_id)
         VALUES ($1, $2, $3, $4, $5, $6) RETURNING *)",
      workspace_id, config.name, config.url, config.format, config.headers, plan_id);
}

Task<Found> WebhookService::get(pg::Executor& db, Uuid workspace_id, Uuid id) {
  co_return co_await db.fetch_optional<Config>("SELECT * FROM webhook_configs WHERE id = $1 AND workspace_id = $2", id,
                                               workspace_id);
}

Task<Found> WebhookService::update(pg::Executor& db, Uuid workspace_id, Uuid id,
                                   const domain::UpdateWebhookConfig& change) {
  // Absent fields skip their checks, because they reach the statement as NULL and COALESCE then
  // keeps the stored value.
  if (change.url) TRY(validate_webhook_url(*change.url));
  TRY(validate_headers(change.headers));
  const auto plan_id = TRY(read_plan_filter(change.plan_id));
  if (change.format) TRY(validate_format(*change.format));
  // The plan needs its own flag, since NULL is a meaningful value there. An absent field makes $7
  // false and keeps the plan, an empty string makes $7 true with $8 NULL and opens the webhook to
  // all plans, and a UUID replaces the filter.
  co_return co_await db.fetch_optional<Config>(
      R"(UPDATE webhook_configs
         SET name = COALESCE($3, name), url = COALESCE($4, url), format = COALESCE($5, format),
             headers = COALESCE($6, headers), plan_id = CASE WHEN $7 THEN $8 ELSE plan_id END, updated_at = NOW()
         WHERE id = $1 AND workspace_id = $2 RETURNING *)",
      id, workspace_id, change.name, change.url, change.format, change.headers, change.plan_id.has_value(), plan_id);
}

// The row stays and can still be fetched by id. Since `update` does not touch the flag, it cannot
// bring the webhook back.
Task<Found> WebhookService::deactivate(pg::Executor& db, Uuid workspace_id, Uuid id) {
  co_return co_await db.fetch_optional<Config>(
      R"(UPDATE webhook_configs SET is_active = false, updated_at = NOW()
         WHERE id = $1 AND workspace_id = $2 RETURNING *)",
      id, workspace_id);
}

Task<Found> WebhookService::remove(pg::Executor& db, Uuid workspace_id, Uuid id) {
  // RETURNING hands back the deleted row, which lets the caller tell a deletion from an unknown
  // id.
  co_return co_await db.fetch_optional<Config>(
      "DELETE FROM webhook_configs WHERE id = $1 AND workspace_id = $2 RETURNING *", id, workspace_id);
}

}  // namespace velunda::services::webhook_service
