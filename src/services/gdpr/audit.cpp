/*
 * Adds a row to `rbac_audit_log` for each data-protection event. `result` is fixed at true, and an
 * actor or workspace that is not given is stored as NULL.
 */
#include "services/gdpr/audit.hpp"

#include "platform/pg/pg.hpp"

namespace velunda::services {

Task<> log_gdpr_event(pg::Pool& admin_db, GdprEvent event) {
  const auto written = co_await admin_db.execute(
      "INSERT INTO rbac_audit_log (action, actor_id, workspace_id, result, metadata) VALUES ($1, $2, $3, true, $4)",
      event.action, event.actor_id, event.workspace_id, pg::Jsonb{std::move(event.metadata)});
  if (!written) gdpr_log.error("Failed to log GDPR event '{}': {}", to_word(event.action), written.error());
}

}  // namespace velunda::services
