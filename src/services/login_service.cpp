/*
 * Checks e-mail passwords, creates accounts with their login methods, and turns active memberships
 * into a session. The account id from check_password feeds active_memberships, whose list feeds
 * open_session. Nothing is kept in memory between calls, and apart from check_password the
 * statements run on the executor the caller passes, so the caller decides what commits together.
 */
#include "services/login_service.hpp"

#include "platform/crypto/password.hpp"
#include "platform/pg/pg.hpp"
#include "platform/text/text.hpp"

namespace velunda::services::login {

std::string canonical_email(std::string_view email) { return text::to_lower(email); }

Task<Result<std::optional<Uuid>>> check_password(pg::Pool& admin_db, std::string_view email, std::string password) {
  using Credentials = std::pair<Uuid, std::string>;
  // The given address is folded to lower case but the stored one is compared as it is, so rows
  // must be stored in canonical form to be found. A NULL hash is skipped like an empty one,
  // because NULL <> '' is not true in SQL.
  const auto stored = TRY(co_await admin_db.fetch_optional<Credentials>(
                              R"(SELECT account_id, hashed_password FROM login_method
                                 WHERE email = $1 AND method = 'email' AND hashed_password <> '')",
                              canonical_email(email)) |
                          or_fail());
  if (!stored) co_return std::nullopt;

  const auto& [account_id, hash] = *stored;
  const bool matches = TRY(co_await crypto::bcrypt_verify(std::move(password), hash));
  co_return matches ? std::optional(account_id) : std::nullopt;
}

Task<pg::Result<bool>> is_email_taken(pg::Executor& admin_db, std::string_view email) {
  // The address is not folded here, so one with capitals misses a row stored in lower case.
  return admin_db.fetch_one<bool>("SELECT EXISTS (SELECT 1 FROM login_method WHERE email = $1)", email);
}

Task<pg::Result<>> create_account(pg::Executor& admin_db, Uuid id, std::string_view name, std::string_view email) {
  TRY(co_await admin_db.execute("INSERT INTO account (id, name, email, created_at) VALUES ($1, $2, $3, NOW())", id,
                                name, email));
  co_return ok;
}

Task<pg::Result<>> add_password(pg::Executor& admin_db, Uuid account_id, std::string_view email,
                                std::string_view hash) {
  TRY(co_await admin_db.execute(R"(INSERT INTO login_method (id, account_id, method, email, hashed_password, created_at)
                                   VALUES ($1, $2, 'email', $3, $4, NOW()))",
                                Uuid::random(), account_id, email, hash));
  co_return ok;
}

Task<pg::Result<std::vector<ActiveMembership>>> active_memberships(pg::Executor& admin_db, Uuid account_id,
                                                                   std::optional<Uuid> only_workspace) {
  // A null $2 switches the workspace filter off. FOR SHARE OF m locks the membership rows, not the
  // workspaces, until the transaction ends. m.id settles the order of memberships with the same
  // joined_at.
  return admin_db.fetch_all<ActiveMembership>(
      R"(SELECT m.workspace_id, w.name AS workspace_name, m.role
         FROM membership m JOIN workspace w ON w.id = m.workspace_id
         WHERE m.account_id = $1 AND m.status = 'active' AND ($2 IS NULL OR m.workspace_id = $2)
         ORDER BY m.joined_at, m.id FOR SHARE OF m)",
      account_id, only_workspace);
}

Task<pg::Result<domain::Session>> open_session(pg::Executor& admin_db, Uuid account_id,
                                               std::span<const ActiveMembership> memberships) {
  std::vector<domain::WorkspaceAccess> accessible;
  std::vector<Uuid> logged_in;
  for (const auto& membership : memberships) {
    // A membership without a role counts as "member".
    accessible.push_back({membership.workspace_id, membership.role.value_or("member")});
    logged_in.push_back(membership.workspace_id);
  }
  return domain::Session::create(admin_db, account_id, std::move(accessible), std::move(logged_in));
}

}  // namespace velunda::services::login
