/*
 * Enforces how long data is kept, in three steps: expired tokens are cleared, old fills are marked
 * as deleted, and strips marked long enough ago are removed with their files. The marking and the
 * purge are linked only by `deleted_at`, so a fill that expires now stays in the database for
 * another 30 days.
 */
#include "services/gdpr/retention.hpp"

#include "services/gdpr/audit.hpp"
#include "services/gdpr/strip_disposal.hpp"

namespace velunda::services {
namespace {

// No fill is as old as this, and some longer periods reach back before the database's first timestamp.
constexpr std::int32_t longest_period_days = 1'000'000;

Task<AppResult<>> clear_expired_tokens(pg::Pool& admin_db) {
  const auto sessions = TRY(co_await admin_db.execute("DELETE FROM session WHERE expires_at < NOW()"));
  if (sessions > 0) gdpr_log.info("Cleaned {} expired sessions", sessions);

  // Only the token is cleared; the membership itself stays, still as invited.
  const auto invitations = TRY(co_await admin_db.execute(
      R"(UPDATE membership SET invitation_token = NULL
         WHERE invitation_expires_at < NOW() AND status = 'invited' AND invitation_token IS NOT NULL)"));
  if (invitations > 0) gdpr_log.info("Cleaned {} expired invitation tokens", invitations);
  co_return ok;
}

// With 90 days, a fill made 91 days ago is marked and one made 89 days ago is not. With 0, each
// fill goes at the next run. Those already marked are left out, or their 30 days would start
// again.
Task<AppResult<>> expire_fills(pg::Pool& admin_db, Uuid workspace_id, std::int32_t days) {
  const auto expired = TRY(co_await admin_db.execute(
      R"(UPDATE strips SET deleted_at = NOW()
         WHERE workspace_id = $1 AND kind = 'fill' AND deleted_at IS NULL
           AND created_at < NOW() - make_interval(days => $2))",
      workspace_id, days));
  if (expired > 0) gdpr_log.info("Soft-deleted {} expired fills in workspace {}", expired, workspace_id);
  co_return ok;
}

Task<AppResult<>> apply_retention_periods(pg::Pool& admin_db) {
  using Period = std::pair<Uuid, std::int32_t>;
  // A workspace whose period is NULL, negative or above the limit is not listed, so its fills do
  // not expire.
  const auto periods = TRY(co_await admin_db.fetch_all<Period>(
      "SELECT workspace_id, fill_retention_days FROM workspace_settings WHERE fill_retention_days BETWEEN 0 AND $1",
      longest_period_days));
  for (const auto& [workspace_id, days] : periods) {
    if (const auto expired = co_await expire_fills(admin_db, workspace_id, days); !expired)
      gdpr_log.error("Data retention job failed: {}", expired.error());
  }
  co_return ok;
}

Task<AppResult<>> purge_deleted_strips(AppState& state) {
  auto tx = TRY(co_await state.admin_db.begin());
  // Takes plans as well as fills. A strip that is still needed survives the purge and is picked up
  // again by later runs.
  const auto ids = TRY(co_await tx.fetch_all<std::string>(
      "SELECT id FROM strips WHERE deleted_at < NOW() - INTERVAL '30 days' ORDER BY id FOR UPDATE"));
  if (ids.empty()) co_return ok;
  const auto purged = TRY(co_await delete_unused_strips(tx, ids));
  TRY(co_await tx.commit());

  // Files go only once the commit has succeeded, as a rollback could not bring them back.
  co_await remove_remains(*state.attachment_storage, purged, "retention purge");
  if (!purged.empty()) gdpr_log.info("Hard-purged {} old deleted strips", purged.size());
  co_return ok;
}

}  // namespace

// An error from one step ends the run, and leaves the later steps to the next one.
Task<AppResult<>> run_retention_job(AppState& state) {
  TRY(co_await clear_expired_tokens(state.admin_db));
  TRY(co_await apply_retention_periods(state.admin_db));
  co_return co_await purge_deleted_strips(state);
}

}  // namespace velunda::services
