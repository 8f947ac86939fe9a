/*
 * Issues invitations as membership rows and sees them through to acceptance. `invite_user` writes
 * a row with a token and no account, the lookups find it by id, token or address, and
 * `accept_invitation` binds an account to it and clears the token. The row holds the whole state,
 * so the conditions of one UPDATE settle a claim, whatever an earlier lookup saw.
 */
#include "platform/crypto/random.hpp"
#include "platform/pg/pg.hpp"
#include "services/user_service/user_service.hpp"

namespace velunda::services {
namespace {

constexpr std::size_t token_length = 64;
constexpr std::chrono::days lifetime{7};

}  // namespace

Task<pg::Result<IssuedInvitation>> UserService::invite_user(pg::Pool& pool, InviteUserParams params) {
  auto token = crypto::random_alphanumeric(token_length);
  // Computed once here, so that the row and the answer carry the same moment.
  const auto expires_at = Timestamp::now() + lifetime;
  const auto id = TRY(co_await pool.fetch_one<Uuid>(
      R"(INSERT INTO membership (workspace_id, role, status, invited_by_id, invited_at, invitation_token,
                                 invitation_expires_at, invited_email)
         VALUES ($1, $2, 'invited', $3, NOW(), $4, $5, $6)
         RETURNING id)",
      params.workspace_id, params.role, params.invited_by, token, expires_at, params.email));
  co_return IssuedInvitation{id, std::move(token), expires_at};
}

Task<pg::Result<std::optional<std::string>>> UserService::get_invitation_token(pg::Pool& pool, Uuid membership_id) {
  // Nothing comes back both for an unknown id and for a row whose token is null.
  return pool.fetch_optional<std::string>(
      "SELECT invitation_token FROM membership WHERE id = $1 AND invitation_token IS NOT NULL", membership_id);
}

Task<pg::Result<std::optional<InvitationInfo>>> UserService::get_invitation_by_token(pg::Pool& pool,
                                                                                     std::string_view token) {
  // The LEFT JOIN keeps an invitation without a known inviter, whose name is then absent.
  // Acceptance clears the token, so an accepted invitation is not found by its old one.
  return pool.fetch_optional<InvitationInfo>(
      R"(SELECT m.id AS membership_id, m.workspace_id, w.name AS workspace_name, COALESCE(m.role, 'operator') AS role,
                inviter.name AS invited_by_name, m.invitation_expires_at AS expires_at, m.status
         FROM membership m
         JOIN workspace w ON w.id = m.workspace_id
         LEFT JOIN account inviter ON inviter.id = m.invited_by_id
         WHERE m.invitation_token = $1)",
      token);
}

Task<pg::Result<std::optional<PendingInvitation>>> UserService::find_pending_invitation(
    pg::Pool& pool, Uuid workspace_id, std::string_view email, const std::optional<std::string>& token) {
  // A null $3 switches the token test off, and an invitation with a null expiry never runs out.
  return pool.fetch_optional<PendingInvitation>(
      R"(SELECT id AS membership_id, invitation_token AS token FROM membership
         WHERE workspace_id = $1 AND LOWER(invited_email) = LOWER($2) AND ($3 IS NULL OR invitation_token = $3)
           AND status = 'invited' AND account_id IS NULL
           AND (invitation_expires_at IS NULL OR invitation_expires_at > NOW())
         ORDER BY invited_at DESC LIMIT 1)",
      workspace_id, email, token);
}

Task<pg::Result<bool>> UserService::accept_invitation(pg::Executor& db, Acceptance acceptance) {
  // IS NOT DISTINCT FROM lets a null token match a null one, which "=" would not. Under read
  // committed, a second claim waits for the first, then finds the status 'active' and updates 0
  // rows.
  const auto joined = TRY(co_await db.execute(
      R"(UPDATE membership
         SET account_id = $1, status = 'active', joined_at = NOW(), invitation_token = NULL,
             invitation_expires_at = NULL, referral_code = $3
         WHERE id = $2 AND status = 'invited' AND account_id IS NULL AND invitation_token IS NOT DISTINCT FROM $4)",
      acceptance.account_id, acceptance.membership_id, acceptance.referral_code, acceptance.token));
  co_return joined > 0;
}

Task<pg::Result<>> UserService::save_referral_code(pg::Pool& pool, Uuid membership_id, std::string_view code) {
  // An id without a row changes nothing and still answers ok.
  TRY(co_await pool.execute("UPDATE membership SET referral_code = $1 WHERE id = $2", code, membership_id));
  co_return ok;
}

}  // namespace velunda::services
