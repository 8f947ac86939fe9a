/*
 * Changes a member's role or status, or removes the member, and brings RBAC roles and sessions
 * into line. Each command opens a transaction, locks and changes the row, and leaves the roles and
 * the commit to `admit_and_commit` or `shut_out_and_commit`. `RbacService` is not handed the
 * transaction, so the order of the steps, not a rollback, keeps row and roles together.
 */
#include "domain/session.hpp"
#include "platform/pg/pg.hpp"
#include "services/rbac_service.hpp"
#include "services/user_service/user_service.hpp"

// Roles change only under the lock of the membership's row, so the two change in the same order.
namespace velunda::services {
namespace {

using domain::RbacRole;

constexpr or_fail or_sync_failure{"Failed to sync RBAC role"};

// The row of a member who has an account.
struct Member {
  Uuid account_id;
  Uuid workspace_id;
  RbacRole role;
  bool active;
};

// Nothing for an invitation, or for a row that is gone.
Task<pg::Result<std::optional<Member>>> lock_member(pg::Transaction& tx, Uuid membership_id) {
  // The lock lasts until the transaction ends, so another command on the same membership waits
  // here.
  const auto row = TRY(co_await tx.fetch_optional<Membership>(
      "SELECT id, workspace_id, account_id, role, status FROM membership WHERE id = $1 FOR UPDATE", membership_id));
  if (!row || !row->account_id) co_return std::nullopt;
  co_return Member{*row->account_id, row->workspace_id, row->rbac_role(), row->status == MembershipStatus::Active};
}

// These two run shielded: a time-out must not come between the roles and the commit.

Task<Result<>> admit_and_commit(pg::Transaction& tx, Member member, or_fail or_failure) {
  TRY(co_await RbacService::assign_role(member.account_id, member.workspace_id, member.role) | or_sync_failure);
  co_return co_await tx.commit() | or_failure;
}

Task<Result<>> shut_out_and_commit(pg::Transaction& tx, Member member, or_fail or_failure) {
  const auto tokens =
      TRY(co_await domain::Session::delete_in_workspace(tx, member.account_id, member.workspace_id) | or_failure);
  // Both roles go, whichever the row names: a role change that failed at its commit may have left
  // the other one assigned.
  for (const auto role : {RbacRole::Admin, RbacRole::Operator})
    TRY(co_await RbacService::remove_role(member.account_id, member.workspace_id, role) | or_sync_failure);

  // The cache is cleared after the commit, since until then other connections can still read the
  // deleted session rows.
  auto committed = co_await tx.commit();
  // Also after a failure: a commit whose answer was lost may have taken effect.
  for (const auto& token : tokens) domain::session_cache::invalidate(token);
  co_return std::move(committed) | or_failure;
}

}  // namespace

Task<pg::Result<std::optional<Membership>>> UserService::get_membership(pg::Pool& pool, Uuid id) {
  return pool.fetch_optional<Membership>(
      "SELECT id, workspace_id, account_id, role, status FROM membership WHERE id = $1", id);
}

Task<Result<>> UserService::assign_member_role(pg::Pool& pool, Uuid membership_id) {
  // This transaction writes nothing and needs no commit; it only holds the lock while the role is
  // assigned.
  auto tx = TRY(co_await pool.begin() | or_fail());
  const auto member = TRY(co_await lock_member(tx, membership_id) | or_fail());
  if (!member || !member->active) co_return ok;
  co_return co_await RbacService::assign_role(member->account_id, member->workspace_id, member->role);
}

Task<Result<>> UserService::update_user_role(pg::Pool& pool, Uuid membership_id, std::string_view role) {
  constexpr or_fail or_failure{"Database error updating user role"};
  auto tx = TRY(co_await pool.begin() | or_failure);
  // The update comes before `lock_member`, so that `member` carries the new role. For a member who
  // is not active only the row changes, and the role follows on activation.
  TRY(co_await tx.execute("UPDATE membership SET role = $1 WHERE id = $2", role, membership_id) | or_failure);
  const auto member = TRY(co_await lock_member(tx, membership_id) | or_failure);

  if (member && member->active) co_return co_await async::shielded(admit_and_commit(tx, *member, or_failure));
  co_return co_await tx.commit() | or_failure;
}

Task<Result<>> UserService::update_user_status(pg::Pool& pool, Uuid membership_id, MembershipStatus status) {
  constexpr or_fail or_failure{"Database error updating user status"};
  auto tx = TRY(co_await pool.begin() | or_failure);
  // Read before the update, so that `before` has the old status to compare with.
  const auto before = TRY(co_await lock_member(tx, membership_id) | or_failure);
  TRY(co_await tx.execute("UPDATE membership SET status = $1 WHERE id = $2", status, membership_id) | or_failure);

  // The old status is not asked for, so repeating a suspension clears roles and sessions again.
  if (before && status != MembershipStatus::Active)
    co_return co_await async::shielded(shut_out_and_commit(tx, *before, or_failure));
  // Here the new status is Active: a suspended member gets the role back, while one already active
  // needs only the commit.
  if (before && !before->active) co_return co_await async::shielded(admit_and_commit(tx, *before, or_failure));
  co_return co_await tx.commit() | or_failure;
}

Task<Result<>> UserService::remove_user(pg::Pool& pool, Uuid membership_id) {
  constexpr or_fail or_failure{"Database error removing user"};
  auto tx = TRY(co_await pool.begin() | or_failure);
  // Has to precede the DELETE, after which the account and workspace could no longer be read from
  // the row.
  const auto member = TRY(co_await lock_member(tx, membership_id) | or_failure);
  TRY(co_await tx.execute("DELETE FROM membership WHERE id = $1", membership_id) | or_failure);

  if (member) co_return co_await async::shielded(shut_out_and_commit(tx, *member, or_failure));
  co_return co_await tx.commit() | or_failure;
}

}  // namespace velunda::services
