/*
 * Keeps a plan's consent text in its summary, and the consents given to it as rows that are marked
 * withdrawn but not deleted. Each record holds its own copy of the text, so a later change to the
 * plan leaves it alone.
 */
#include "services/gdpr/consent.hpp"

#include "platform/pg/pg.hpp"

namespace velunda::services {

Task<pg::Result<>> set_consent_text(pg::Executor& db, Uuid workspace_id, std::string_view plan_id,
                                    std::string_view text) {
  // For a NULL summary `jsonb_typeof` is NULL too, so the first case does not apply and COALESCE
  // starts from an empty object. Setting "Yes" on {"terms": []} keeps "terms" and adds
  // "consent_text"; setting the empty text takes only that member out again.
  TRY(co_await db.execute(R"(UPDATE strips SET summary = CASE
                                 WHEN jsonb_typeof(summary) <> 'object' THEN summary
                                 WHEN $1 = '' THEN COALESCE(summary, '{}') - 'consent_text'
                                 ELSE COALESCE(summary, '{}') || jsonb_build_object('consent_text', $1)
                             END
                             WHERE id = $2 AND workspace_id = $3)",
                          text, plan_id, workspace_id));
  co_return ok;
}

Task<AppResult<>> record_consent(pg::Executor& db, domain::Actor actor, std::string_view fill_id,
                                 std::string_view text) {
  TRY(co_await db.execute("INSERT INTO consent_record (fill_id, account_id, workspace_id, consent_text_snapshot) "
                          "VALUES ($1, $2, $3, $4)",
                          fill_id, actor.account_id, actor.workspace_id, text) |
      or_internal("Failed to create consent record"));
  co_return ok;
}

Task<AppResult<Timestamp>> withdraw_consents(pg::Executor& admin_db, Uuid account_id, std::string_view fill_id) {
  const auto now = Timestamp::now();
  const auto withdrawn = TRY(co_await admin_db.execute(
      "UPDATE consent_record SET withdrawn_at = $1 WHERE fill_id = $2 AND account_id = $3 AND withdrawn_at IS NULL",
      now, fill_id, account_id));
  if (withdrawn > 0) co_return now;

  // The account has no active record at this point, so any that is found belongs to somebody else.
  const bool given_by_another = TRY(co_await admin_db.fetch_one<bool>(
      "SELECT EXISTS (SELECT FROM consent_record WHERE fill_id = $1 AND withdrawn_at IS NULL)", fill_id));
  if (given_by_another) co_return forbidden("You are not the owner of this consent record");
  co_return not_found("No active consent record for this fill");
}

}  // namespace velunda::services
