/*
 * Serves a signed-in person's own data: the profile, a full export, the deletion request and its
 * cancellation, and the withdrawal of consent. The handlers take the account from the session and
 * query `admin_db`, so the results span all of the person's workspaces. A pending deletion is a
 * set `deletion_requested_at` on the account row; its due date is derived by adding
 * `deletion_grace_period`. Export, deletion request and withdrawal write an audit entry once their
 * main work has succeeded.
 */
#include "routes/account/account.hpp"

#include "platform/async/runtime.hpp"
#include "routes/prelude.hpp"
#include "services/gdpr/account_deletion.hpp"
#include "services/gdpr/audit.hpp"
#include "services/gdpr/consent.hpp"

namespace velunda::routes::account {
namespace {

using services::deletion_grace_period;
using services::GdprAction;

// Shared by the profile and the export, so both show the same memberships in the same order, with
// `m.id` settling equal join times. Status is returned and not filtered on, and the inner join
// leaves out a membership whose workspace row is gone.
Task<pg::Result<std::vector<WorkspaceMembership>>> fetch_workspaces(pg::Pool& admin_db, Uuid account_id) {
  return admin_db.fetch_all<WorkspaceMembership>(
      R"(SELECT m.workspace_id, w.name AS workspace_name, COALESCE(m.role, '') AS role, m.status
         FROM membership m JOIN workspace w ON w.id = m.workspace_id
         WHERE m.account_id = $1 ORDER BY m.joined_at, m.id)",
      account_id);
}

Task<AppResult<Json<AccountProfile>>> get_profile(AppState& state, const AuthenticatedUser& user) {
  using Row = std::tuple<std::string, std::string, Timestamp, std::optional<Timestamp>>;
  AccountProfile profile{.id = user.account_id};
  // The row is assigned by position, so the SELECT, `Row` and the `std::tie` list must keep one
  // order. Email and name are both text: the compiler would not notice them swapped.
  std::tie(profile.email, profile.name, profile.created_at, profile.deletion_requested_at) =
      TRY(co_await state.admin_db.fetch_one<Row>(
          "SELECT email, name, created_at::timestamptz, deletion_requested_at FROM account WHERE id = $1", profile.id));
  // Stays empty without a pending request. If the grace period were 30 days, a request of 1 March
  // would be scheduled for 31 March.
  if (profile.deletion_requested_at)
    profile.deletion_scheduled_for = *profile.deletion_requested_at + deletion_grace_period;
  profile.workspaces = TRY(co_await fetch_workspaces(state.admin_db, profile.id));
  co_return Json{std::move(profile)};
}

// Runs its five queries one after another, and TRY leaves at the first that fails, so an export
// holds all its parts or is not made. There is no transaction around them: a change made meanwhile
// may show in a later part only.
Task<pg::Result<AccountExport>> collect_personal_data(pg::Pool& admin_db, Uuid account_id) {
  AccountExport data;
  data.account = TRY(co_await admin_db.fetch_one<AccountExportInfo>(
      "SELECT id, email, name, created_at::timestamptz FROM account WHERE id = $1", account_id));
  data.workspaces = TRY(co_await fetch_workspaces(admin_db, account_id));
  // `strips` holds plans as well as fills, hence the test on `kind`. Soft-deleted fills are left
  // out.
  data.fills = TRY(co_await admin_db.fetch_all<FillExportEntry>(
      R"(SELECT id, parent_id AS plan_id, status, created_at, updated_at FROM strips
         WHERE created_by = $1 AND kind = 'fill' AND deleted_at IS NULL)",
      account_id));
  // Does not look at `strips`, so consents given for a fill that has since been deleted are still
  // exported, and so are withdrawn ones.
  data.consent_records = TRY(co_await admin_db.fetch_all<ConsentRecordExport>(
      "SELECT fill_id, consent_text_snapshot, consented_at, withdrawn_at FROM consent_record WHERE account_id = $1",
      account_id));
  // Takes the entries where the person acted and those about them; one that matches both ways
  // still comes once, as this is a single OR.
  data.audit_log = TRY(co_await admin_db.fetch_all<AuditLogExport>(
      R"(SELECT action, resource, result, metadata, created_at::timestamptz FROM rbac_audit_log
         WHERE actor_id = $1 OR target_user_id = $1 ORDER BY created_at)",
      account_id));
  co_return data;
}

Task<AppResult<http::Response>> export_data(AppState& state, const AuthenticatedUser& user) {
  const auto data = TRY(co_await collect_personal_data(state.admin_db, user.account_id));
  // The lambda refers to `data`, which lives in this coroutine's frame and so outlasts the awaited
  // work.
  auto document = co_await async::computing([&] { return json::to_string(data); });
  co_await services::log_gdpr_event(
      state.admin_db,
      {.action = GdprAction::DataExport, .actor_id = user.account_id, .metadata = {{"export_type", "full_account"}}});

  auto response = http::content("application/json", std::move(document));
  const auto today = Timestamp::now().calendar().date_text();
  // `attachment` makes a browser save the answer under this name instead of showing it.
  response.headers.add("content-disposition",
                       fmt::format(R"(attachment; filename="velunda-data-export-{}.json")", today));
  co_return response;
}

Task<AppResult<Json<DeletionResponse>>> request_deletion(AppState& state, const AuthenticatedUser& user) {
  // Read once, so that the stored time and the date in the answer come from the same moment.
  const auto now = Timestamp::now();
  // The `IS NULL` test lets one request win: a second one changes no row, so repeating the request
  // neither moves the date nor extends the grace period.
  const auto requested = TRY(co_await state.admin_db.execute(
      "UPDATE account SET deletion_requested_at = $1 WHERE id = $2 AND deletion_requested_at IS NULL", now,
      user.account_id));
  if (requested == 0) {
    // An account that is gone has no request pending: that is a failure.
    TRY(co_await state.admin_db.fetch_one<Uuid>("SELECT id FROM account WHERE id = $1", user.account_id));
    co_return bad_request("Account deletion already requested");
  }

  co_await services::log_gdpr_event(state.admin_db, {.action = GdprAction::AccountDeletionRequested,
                                                     .actor_id = user.account_id,
                                                     .metadata = {{"account_id", user.account_id.to_string()}}});
  co_return Json{DeletionResponse{(now + deletion_grace_period).to_rfc3339()}};
}

Task<AppResult<Status>> cancel_deletion(AppState& state, const AuthenticatedUser& user) {
  // With a period of 30 days and today 31 March, the cutoff is 1 March: a request made at that
  // moment or later can still be cancelled.
  const auto cutoff = Timestamp::now() - deletion_grace_period;
  // A NULL fails the comparison too, so zero rows can mean no request, one that is too old, or no
  // account. The next query tells these apart.
  const auto cancelled = TRY(co_await state.admin_db.execute(
      "UPDATE account SET deletion_requested_at = NULL WHERE id = $1 AND deletion_requested_at >= $2", user.account_id,
      cutoff));
  if (cancelled > 0) co_return Status{200};

  // `IS TRUE` turns the NULL of an account without a request into false, which a plain bool can
  // hold. Using the same cutoff keeps a request from slipping from one case to the other between
  // the two queries.
  const bool too_late = TRY(co_await state.admin_db.fetch_one<bool>(
      "SELECT (deletion_requested_at < $2) IS TRUE FROM account WHERE id = $1", user.account_id, cutoff));
  if (too_late) co_return bad_request("Deletion grace period has elapsed — account deletion is in progress");
  co_return bad_request("No deletion request pending");
}

// The time in the answer is the one the service returns, not one read here. If the service fails,
// TRY leaves before the audit entry.
Task<AppResult<Json<ConsentWithdrawResponse>>> withdraw_consent(AppState& state, const AuthenticatedUser& user,
                                                                Path<std::string> fill_id) {
  const auto withdrawn_at = TRY(co_await services::withdraw_consents(state.admin_db, user.account_id, *fill_id));
  co_await services::log_gdpr_event(
      state.admin_db,
      {.action = GdprAction::ConsentWithdrawn, .actor_id = user.account_id, .metadata = {{"fill_id", *fill_id}}});
  co_return Json{ConsentWithdrawResponse{withdrawn_at}};
}

}  // namespace

http::Router routes() {
  return http::Router()
      .get("/api/account/profile", get_profile)
      .get("/api/account/export", export_data)
      .post("/api/account/delete", request_deletion)
      .post("/api/account/cancel-deletion", cancel_deletion);
}

http::Router withdrawal_routes() { return http::Router().post("/api/consent/:fill_id/withdraw", withdraw_consent); }

}  // namespace velunda::routes::account
