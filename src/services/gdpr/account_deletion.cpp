/*
 * Carries out account deletions whose grace period is over, each in a transaction of its own.
 * Within it the account's strips, sessions, memberships and keys go first, then whatever still
 * names the account is cleared or handed to a placeholder, and the account row goes last. What
 * lies outside the database, such as cached sessions, roles and files, is dealt with only after
 * the commit, from the `Leftovers` gathered while the rows were deleted.
 */
#include "services/gdpr/account_deletion.hpp"

#include <array>

#include "domain/session.hpp"
#include "services/gdpr/audit.hpp"
#include "services/gdpr/strip_disposal.hpp"
#include "services/permission_service/permission_service.hpp"
#include "services/rbac_service.hpp"

namespace velunda::services {
namespace {

// A column that names an account and, while it does, keeps it from being deleted.
struct Reference {
  std::string_view table;
  std::string_view column;
};

// These columns are set to NULL, so the row stays but no longer tells who acted.
constexpr auto optional_references = std::to_array<Reference>({
    {"membership", "invited_by_id"},
    {"user_roles", "assigned_by"},
    {"workspace_policies", "updated_by"},
    {"rbac_audit_log", "actor_id"},
    {"rbac_audit_log", "target_user_id"},
});

// These rows need an account to name, so they pass to the placeholder instead of being cleared.
constexpr auto required_references = std::to_array<Reference>({
    {"strips", "created_by"},
    {"lists", "created_by"},
    {"permission_groups", "created_by"},
    {"group_members", "added_by"},
    {"plan_permissions", "granted_by"},
    {"fill_permissions", "granted_by"},
    {"file_attachment", "uploaded_by"},
});

// What there is still to clear away once the rows are gone.
struct Leftovers {
  std::vector<StripRemains> strips;
  std::vector<std::string> session_tokens;
  std::vector<Uuid> workspace_ids;
};

// Table and column names cannot be bound as parameters, so they are formatted into the statement;
// they come only from the constant arrays above. A `to` of nullopt clears the column.
Task<pg::Result<std::int64_t>> redirect(pg::Transaction& tx, Reference reference, Uuid from, std::optional<Uuid> to) {
  return tx.execute(fmt::format("UPDATE {0} SET {1} = $2 WHERE {1} = $1", reference.table, reference.column), from, to);
}

// It has no login method and no membership, so nobody can act as it.
Task<pg::Result<Uuid>> create_placeholder(pg::Transaction& tx) {
  return tx.fetch_one<Uuid>(
      R"(INSERT INTO account (name, email) VALUES ('Deleted account', gen_random_uuid() || '@deleted.invalid')
         RETURNING id)");
}

Task<pg::Result<>> release_references(pg::Transaction& tx, Uuid account_id) {
  for (const auto& reference : optional_references) TRY(co_await redirect(tx, reference, account_id, std::nullopt));

  // Made on first need and then shared by the remaining columns. An account that left one plan in
  // use and granted two permissions gets one placeholder, and an account that left nothing gets
  // none.
  std::optional<Uuid> placeholder;
  for (const auto& reference : required_references) {
    const bool in_use = TRY(co_await tx.fetch_one<bool>(
        fmt::format("SELECT EXISTS (SELECT FROM {} WHERE {} = $1)", reference.table, reference.column), account_id));
    if (!in_use) continue;
    if (!placeholder) placeholder = TRY(co_await create_placeholder(tx));
    TRY(co_await redirect(tx, reference, account_id, placeholder));
  }
  co_return ok;
}

Task<pg::Result<Leftovers>> delete_rows(pg::Transaction& tx, Uuid account_id) {
  // Locking in id order, as the retention purge does too, keeps two such transactions from each
  // waiting for a strip that the other holds.
  const auto strip_ids = TRY(co_await tx.fetch_all<std::string>(
      "SELECT id FROM strips WHERE created_by = $1 ORDER BY id FOR UPDATE", account_id));

  Leftovers left;
  // Strips that are still needed survive this and keep naming the account until
  // `release_references` hands them over.
  left.strips = TRY(co_await delete_unused_strips(tx, strip_ids));
  left.session_tokens = TRY(co_await tx.fetch_all<std::string>(
      "DELETE FROM session WHERE account_id = $1 RETURNING session_token", account_id));
  left.workspace_ids = TRY(
      co_await tx.fetch_all<Uuid>("DELETE FROM membership WHERE account_id = $1 RETURNING workspace_id", account_id));
  tx.defer("DELETE FROM api_keys WHERE created_by = $1", account_id);
  // Ahead of the cascade, so that having added itself to a group calls for no placeholder.
  tx.defer("DELETE FROM group_members WHERE account_id = $1", account_id);
  // Has to come after the deletions, so that only rows that stay are redirected, and before the
  // account's own, which a remaining reference would block.
  TRY(co_await release_references(tx, account_id));
  TRY(co_await tx.execute("DELETE FROM account WHERE id = $1", account_id));
  co_return left;
}

// A rule that stayed would have the account go on counting among a workspace's admins.
Task<> revoke_roles(Uuid account_id, Uuid workspace_id) {
  // The roles held are not looked up: each one that exists is removed in turn, and a failure does
  // not keep the next from being tried.
  for (const auto& role : record::words<domain::RbacRole>) {
    if (const auto removed = co_await RbacService::remove_role(account_id, workspace_id, role.value); !removed)
      gdpr_log.warn("Failed to remove role {} of deleted account {}: {}", role.text, account_id, removed.error());
  }
}

// The request is checked again under the lock, since it may have been cancelled after the job
// listed it. No step after the commit returns an error, so an error from here means that the
// account was not reported as deleted.
Task<AppResult<>> delete_account(AppState& state, Uuid account_id, Timestamp cutoff) {
  auto tx = TRY(co_await state.admin_db.begin());
  // The lock keeps new references away.
  const auto email = TRY(co_await tx.fetch_optional<std::string>(
      "SELECT email FROM account WHERE id = $1 AND deletion_requested_at < $2 FOR UPDATE", account_id, cutoff));
  if (!email) co_return ok;  // cancelled at the last moment, or deleted by another server
  const auto left = TRY(co_await delete_rows(tx, account_id));
  TRY(co_await tx.commit());

  // The cache is keyed by token, and with the rows gone only the returned tokens still lead to its
  // entries.
  for (const auto& token : left.session_tokens) domain::session_cache::invalidate(token);
  PermissionService::invalidate_access_for_user(account_id);
  // The event has no actor, because that column would have to name the account just deleted; the
  // metadata holds its id as plain text instead.
  co_await log_gdpr_event(state.admin_db, {.action = GdprAction::AccountDeleted,
                                           .metadata = {{"account_id", account_id.to_string()}, {"email", *email}}});
  for (const auto workspace_id : left.workspace_ids) co_await revoke_roles(account_id, workspace_id);
  co_await remove_remains(*state.attachment_storage, left.strips, "account deletion");
  gdpr_log.info("Account {} deleted successfully", account_id);
  co_return ok;
}

}  // namespace

// One cutoff serves the whole run, both for this list and for the check under each account's lock.
// Only a failure to read the list is returned.
Task<AppResult<>> run_account_deletion_job(AppState& state) {
  const auto cutoff = Timestamp::now() - deletion_grace_period;
  const auto due = TRY(co_await state.admin_db.fetch_all<Uuid>(
      "SELECT id FROM account WHERE deletion_requested_at < $1 ORDER BY deletion_requested_at", cutoff));
  for (const auto account_id : due) {
    gdpr_log.info("Processing account deletion for account {}", account_id);
    if (const auto deleted = co_await delete_account(state, account_id, cutoff); !deleted)
      gdpr_log.error("Account deletion job failed: {}", deleted.error());
  }
  co_return ok;
}

}  // namespace velunda::services
