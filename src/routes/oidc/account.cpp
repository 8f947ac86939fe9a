/*
 * Turns an identity vouched for by a provider into an account of one workspace. resolve_account
 * looks for an account with the same email: if there is one, link_member requires an active
 * membership and records the login method; if not, admit creates the account from a pending
 * invitation. An empty result means that the person may not enter, which callers must tell apart
 * from a failure.
 */
#include "routes/oidc/account.hpp"

#include "platform/pg/pg.hpp"
#include "services/author.hpp"
#include "services/login_service.hpp"
#include "services/user_service/user_service.hpp"

namespace velunda::routes::oidc {
namespace {

using services::UserService;

constexpr or_fail or_db_error{"DB error"};

Task<pg::Result<std::int64_t>> add_login_method(pg::Executor& db, Uuid account_id, const Identity& identity) {
  // The conflict clause makes repeated sign-ins harmless: an account already linked to the
  // provider gets no second row. Taking an Executor lets link_member run this on the pool and
  // admit run it inside its transaction.
  return db.execute(R"(INSERT INTO login_method (id, account_id, method, email, provider_id, created_at)
                       VALUES ($1, $2, 'oidc', $3, $4, NOW())
                       ON CONFLICT (account_id, method, provider_id) DO NOTHING)",
                    Uuid::random(), account_id, identity.email, identity.provider_id);
}

Task<Result<std::optional<Uuid>>> link_member(pg::Pool& admin_db, Uuid account_id, const Identity& identity,
                                              Uuid workspace_id) {
  const auto membership =
      TRY(co_await admin_db.fetch_optional<Uuid>(
              "SELECT id FROM membership WHERE account_id = $1 AND workspace_id = $2 AND status = 'active'", account_id,
              workspace_id) |
          or_db_error);
  if (!membership) co_return std::nullopt;
  TRY(co_await add_login_method(admin_db, account_id, identity) | or_fail("Failed to link OIDC"));
  co_return account_id;
}

// Runs shielded: a time-out must not leave a member without a role.
Task<Result<>> commit_and_assign_role(pg::Pool& admin_db, pg::Transaction& tx, Uuid membership_id) {
  // The commit has to come first, because the role is assigned through the pool, outside this
  // transaction, where an uncommitted membership would not be visible. By then the account exists,
  // so a failed assignment is logged and the sign-in goes on.
  TRY(co_await tx.commit() | or_fail("TX commit"));
  const auto assigned = co_await UserService::assign_member_role(admin_db, membership_id);
  if (!assigned) log::error("Failed to assign RBAC role for OIDC user: {}", assigned.error());
  co_return ok;
}

Task<Result<std::optional<Uuid>>> admit(pg::Pool& admin_db, const Identity& identity,
                                        const services::PendingInvitation& invitation) {
  const auto account_id = Uuid::random();
  const auto name = identity.name.value_or(identity.email.substr(0, identity.email.find('@')));

  auto tx = TRY(co_await admin_db.begin() | or_fail("TX begin"));
  TRY(co_await services::login::create_account(tx, account_id, name, identity.email) | or_fail("Create account"));
  TRY(co_await add_login_method(tx, account_id, identity) | or_fail("Create login_method"));
  const bool joined =
      TRY(co_await UserService::accept_invitation(tx, {invitation.membership_id, invitation.token, account_id}) |
          or_fail("Accept invitation"));
  // Returning without a commit also discards the account and login method written above.
  if (!joined) co_return std::nullopt;
  TRY(co_await async::shielded(commit_and_assign_role(admin_db, tx, invitation.membership_id)));
  co_return account_id;
}

}  // namespace

Task<Result<std::optional<Uuid>>> resolve_account(pg::Pool& admin_db, const Identity& identity, Uuid workspace_id,
                                                  const std::optional<std::string>& invitation_token) {
  // A provider can vouch for any text as an address.
  if (identity.email == services::Author::webhook().email) co_return std::nullopt;

  const auto account_id = TRY(
      co_await admin_db.fetch_optional<Uuid>("SELECT id FROM account WHERE LOWER(email) = LOWER($1)", identity.email) |
      or_db_error);
  // An existing account is judged by its membership alone; the invitation token counts only for an
  // email that has no account yet.
  if (account_id) co_return co_await link_member(admin_db, *account_id, identity, workspace_id);

  const auto invitation =
      TRY(co_await UserService::find_pending_invitation(admin_db, workspace_id, identity.email, invitation_token) |
          or_db_error);
  if (!invitation) co_return std::nullopt;
  co_return co_await admit(admin_db, identity, *invitation);
}

}  // namespace velunda::routes::oidc
