#pragma once

#include <optional>
#include <string>
#include <string_view>

#include "domain/pagination.hpp"
#include "domain/rbac/policy.hpp"
#include "platform/async/task.hpp"
#include "platform/pg/error.hpp"
#include "platform/pg/fwd.hpp"
#include "platform/time/timestamp.hpp"

namespace velunda::services {

enum class MembershipStatus { Invited, Active, Suspended };
VELUNDA_ENUM(MembershipStatus, {Invited, "invited"}, {Active, "active"}, {Suspended, "suspended"});

// A person's place in a workspace. It begins as an invitation, which has a token and no account.
struct Membership {
  Uuid id;
  Uuid workspace_id;
  std::optional<Uuid> account_id;
  std::optional<std::string> role;  // any text
  MembershipStatus status;

  domain::RbacRole rbac_role() const { return role == "admin" ? domain::RbacRole::Admin : domain::RbacRole::Operator; }
};
VELUNDA_RECORD(Membership, SnakeCase, id, workspace_id, account_id, role, status);

// A membership as the listing shows it.
struct WorkspaceUser {
  Uuid id;
  std::optional<std::string> email;  // the account's, or else the invited one
  std::optional<std::string> name;
  std::string role;
  MembershipStatus status;
  Timestamp invited_at;
  std::optional<Timestamp> joined_at;
  std::optional<Timestamp> last_active;
  std::optional<Uuid> account_id;
};
VELUNDA_RECORD(WorkspaceUser, SnakeCase, id, email, name, role, status, invited_at, joined_at, last_active, account_id);

struct InviteUserParams {
  std::string email;
  std::string role;
  Uuid workspace_id;
  Uuid invited_by;
};

struct IssuedInvitation {
  Uuid membership_id;
  std::string token;
  Timestamp expires_at;
};

struct InvitationInfo {
  Uuid membership_id;
  Uuid workspace_id;
  std::string workspace_name;
  std::string role;
  std::optional<std::string> invited_by_name;
  std::optional<Timestamp> expires_at;
  MembershipStatus status;
};
VELUNDA_RECORD(InvitationInfo, SnakeCase, membership_id, workspace_id, workspace_name, role, invited_by_name,
               expires_at, status);

struct PendingInvitation {
  Uuid membership_id;
  std::optional<std::string> token;
};
VELUNDA_RECORD(PendingInvitation, SnakeCase, membership_id, token);

// An account's claim to an invitation.
struct Acceptance {
  Uuid membership_id;
  std::optional<std::string> token;  // as the row held it when it was found
  Uuid account_id;
  std::optional<std::string> referral_code;
};

// Memberships and invitations, all on the owner pool. Whoever names a membership by its id has checked the caller's
// right in its workspace.
struct UserService {
  static Task<pg::Result<std::optional<Membership>>> get_membership(pg::Pool& pool, Uuid id);

  // Newest invitation first, unless `sort` says otherwise. The answer repeats `page` as it was asked for.
  static Task<pg::Result<domain::PaginatedResponse<WorkspaceUser>>> list_workspace_users(pg::Pool& pool,
                                                                                         Uuid workspace_id,
                                                                                         domain::Page page,
                                                                                         domain::SortParams sort);

  // Valid for 7 days.
  static Task<pg::Result<IssuedInvitation>> invite_user(pg::Pool& pool, InviteUserParams params);
  static Task<pg::Result<std::optional<std::string>>> get_invitation_token(pg::Pool& pool, Uuid membership_id);
  // Also one that has expired or is no longer pending.
  static Task<pg::Result<std::optional<InvitationInfo>>> get_invitation_by_token(pg::Pool& pool,
                                                                                 std::string_view token);
  // The workspace's newest unexpired invitation to the address, in any letter case; given a token, that one only.
  static Task<pg::Result<std::optional<PendingInvitation>>> find_pending_invitation(
      pg::Pool& pool, Uuid workspace_id, std::string_view email, const std::optional<std::string>& token);

  // Makes the account the active member. False, with nothing changed, if the invitation has been taken or withdrawn
  // since it was found: of any number of claims, one succeeds.
  static Task<pg::Result<bool>> accept_invitation(pg::Executor& db, Acceptance acceptance);
  static Task<pg::Result<>> save_referral_code(pg::Pool& pool, Uuid membership_id, std::string_view code);
  // Follows a committed acceptance, with no connection held. It gives the role that the membership has by then, and
  // none if an admin has already suspended or removed it.
  static Task<Result<>> assign_member_role(pg::Pool& pool, Uuid membership_id);

  // Only an active member holds a role, and one who is made anything else loses every session that names the
  // workspace. These three commit the row only once the roles have followed, so a failed one can be repeated.
  // A membership that is gone is no failure.
  static Task<Result<>> update_user_role(pg::Pool& pool, Uuid membership_id, std::string_view role);
  static Task<Result<>> update_user_status(pg::Pool& pool, Uuid membership_id, MembershipStatus status);
  static Task<Result<>> remove_user(pg::Pool& pool, Uuid membership_id);
};

}  // namespace velunda::services
