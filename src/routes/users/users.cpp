/*
 * Serves the endpoints that list a workspace's members, invite people, resend an invitation, and
 * change or remove a membership. A handler parses the ids it was given, checks the caller's role
 * in the workspace concerned, and only then does its own read or write through UserService on
 * state.admin_db. Where the request names just a membership, that is loaded before the role check,
 * because the workspace to check against comes from it. Failures leave early through TRY, mapped
 * to an error kind by the adapter after the bar.
 */
#include "routes/users/users.hpp"

#include "routes/prelude.hpp"
#include "services/user_service/user_service.hpp"
#include "services/workspace_settings.hpp"

namespace velunda::routes::users {
namespace {

using services::Membership;
using services::UserService;

// Piped after a role check, this turns a refusal into a Forbidden error that carries the given
// message.
WithMessage or_forbidden(std::string_view message) { return {AppError::Kind::Forbidden, message}; }

// The order of the two adapters matters: a failed query becomes an internal error first, and a
// lookup that worked but found nothing then becomes not found.
Task<AppResult<Membership>> get_membership(AppState& state, Uuid id) {
  co_return co_await UserService::get_membership(state.admin_db, id) | or_internal("Failed to look up membership") |
      or_not_found("Membership not found");
}

// The membership that the path names, if the caller is an admin of its workspace.
Task<AppResult<Membership>> administered_membership(AppState& state, const AuthenticatedUser& user, std::string_view id,
                                                    std::string_view refusal) {
  const auto membership_id = TRY(Uuid::parse(id) | or_bad_request("Invalid user ID"));
  auto membership = TRY(co_await get_membership(state, membership_id));
  // The workspace comes from the stored membership, not from the request, so being an admin of
  // some other workspace does not pass.
  TRY(user.require_admin(membership.workspace_id) | or_forbidden(refusal));
  co_return membership;
}

// Relative when the workspace has no share-link domain, or when that cannot be read.
Task<std::string> invitation_link(AppState& state, Uuid workspace_id, std::string_view token) {
  const auto domain = co_await services::workspace_settings::share_link_domain(state.admin_db, workspace_id);
  // A failed lookup and a missing domain both collapse to an empty prefix, so the token abc gives
  // /invite/abc.
  co_return fmt::format("{}/invite/{}", domain.value_or(std::nullopt).value_or(""), token);
}

// A missing email or name becomes an empty string, while joined_at, last_active and account_id
// stay absent when they have no value.
WorkspaceUser to_row(services::WorkspaceUser user) {
  const auto time_text = [](const std::optional<Timestamp>& time) {
    return time ? std::optional(time->to_rfc3339()) : std::nullopt;
  };
  return {.id = user.id.to_string(),
          .email = std::move(user.email).value_or(""),
          .name = std::move(user.name).value_or(""),
          .role = std::move(user.role),
          .status = std::string(to_word(user.status)),
          .invited_at = user.invited_at.to_rfc3339(),
          .joined_at = time_text(user.joined_at),
          .last_active = time_text(user.last_active),
          .account_id = user.account_id ? std::optional(user.account_id->to_string()) : std::nullopt};
}

Task<AppResult<Json<domain::PaginatedResponse<WorkspaceUser>>>> list_users(AppState& state,
                                                                           const AuthenticatedUser& user,
                                                                           Query<UsersQuery> query) {
  const auto workspace_id = TRY(Uuid::parse(query->workspace_id) | or_bad_request("Invalid workspace_id"));
  TRY(user.require_admin_or_operator(workspace_id) | or_forbidden("Permission denied"));

  const auto page = domain::Page::requested(query->limit, query->offset);
  auto found = TRY(co_await UserService::list_workspace_users(state.admin_db, workspace_id, page,
                                                              {query->sort_by, query->sort_order}) |
                   or_internal("Database error listing users"));
  std::vector<WorkspaceUser> rows;
  rows.reserve(found.items.size());
  // Moving leaves found.items spent, but total_count is a separate field and can still be read
  // below.
  for (auto& item : found.items) rows.push_back(to_row(std::move(item)));
  co_return Json{page.of(std::move(rows), found.total_count)};
}

Task<AppResult<Json<InviteUserResponse>>> invite_user(AppState& state, const AuthenticatedUser& user,
                                                      Json<InviteUserRequest> body) {
  const auto workspace_id = TRY(Uuid::parse(body->workspace_id) | or_bad_request("Invalid workspace_id"));
  TRY(user.require_admin(workspace_id) | or_forbidden("Only admins can invite users"));

  const auto issued =
      TRY(co_await UserService::invite_user(state.admin_db, {body->email, body->role, workspace_id, user.account_id}) |
          or_internal("Database error inviting user"));
  // The invitation exists by now, so trouble with the share-link domain must not fail the request;
  // invitation_link returns a plain string and has no error to pass on.
  auto link = co_await invitation_link(state, workspace_id, issued.token);
  co_return Json{InviteUserResponse{issued.membership_id.to_string(), "Invitation created for " + body->email,
                                    std::move(link), issued.expires_at.to_rfc3339()}};
}

// The id is taken as text and parsed here, so that a malformed one is answered with this handler's
// own message.
Task<AppResult<Json<ResendInviteResponse>>> resend_invite(AppState& state, const AuthenticatedUser& user,
                                                          Path<std::string> id) {
  const auto membership_id = TRY(Uuid::parse(*id) | or_bad_request("Invalid membership ID"));
  // Loaded before the role check, since the membership's workspace and role decide which check
  // applies.
  const auto membership = TRY(co_await get_membership(state, membership_id));
  // The link admits whoever holds it, so one for an admin would let an operator promote themselves.
  const auto allowed = membership.rbac_role() == domain::RbacRole::Admin
                           ? user.require_admin(membership.workspace_id)
                           : user.require_admin_or_operator(membership.workspace_id);
  if (!allowed) co_return forbidden("Permission denied");

  // A query error is internal, while a membership that has no token is reported as not found.
  const auto token =
      TRY(co_await UserService::get_invitation_token(state.admin_db, membership_id) |
          or_internal("Database error getting invitation token") | or_not_found("No invitation token found"));
  auto link = co_await invitation_link(state, membership.workspace_id, token);
  co_return Json{ResendInviteResponse{std::move(link)}};
}

Task<AppResult<Status>> update_user_role(AppState& state, const AuthenticatedUser& user, Path<std::string> id,
                                         Json<UpdateUserRoleRequest> body) {
  const auto membership = TRY(co_await administered_membership(state, user, *id, "Only admins can update user roles"));
  // A membership without an account ends here as not found, before the write. The status and
  // removal handlers have no such condition.
  if (!membership.account_id) co_return not_found("Membership account not found");
  TRY(co_await UserService::update_user_role(state.admin_db, membership.id, body->role) | or_internal());
  co_return Status{200};
}

Task<AppResult<Status>> update_user_status(AppState& state, const AuthenticatedUser& user, Path<std::string> id,
                                           Json<UpdateUserStatusRequest> body) {
  const auto membership = TRY(co_await administered_membership(state, user, *id, "Only admins can update user status"));
  // Parsed after the admin check and before the write, so a word that names no MembershipStatus is
  // a bad request and changes nothing.
  const auto status = TRY(from_word<services::MembershipStatus>(body->status) | or_bad_request("Invalid status"));
  TRY(co_await UserService::update_user_status(state.admin_db, membership.id, status) | or_internal());
  co_return Status{200};
}

Task<AppResult<Json<std::nullptr_t>>> remove_user(AppState& state, const AuthenticatedUser& user,
                                                  Path<std::string> id) {
  const auto membership = TRY(co_await administered_membership(state, user, *id, "Only admins can remove users"));
  TRY(co_await UserService::remove_user(state.admin_db, membership.id) | or_internal());
  // The body is a JSON null, unlike the two updates above, which return a bare status.
  co_return Json{nullptr};
}

}  // namespace

http::Router routes() {
  return http::Router()
      .get("/api/users", list_users)
      .post("/api/users/invite", invite_user)
      .put("/api/users/:id/role", update_user_role)
      .put("/api/users/:id/status", update_user_status)
      .del("/api/users/:id", remove_user)
      .post("/api/users/:id/resend-invite", resend_invite);
}

}  // namespace velunda::routes::users
