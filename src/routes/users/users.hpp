/*
 * Declares the request and response bodies of the user endpoints, along with their router and API
 * description. Ids, times and statuses are plain text here; the handlers convert them to and from
 * typed values, so a malformed id or status is found there and not in these structs.
 */
#pragma once

#include <cstdint>
#include <optional>
#include <string>

#include "platform/record.hpp"
#include "routes/module.hpp"

// A workspace's members and invitations. The `:id` of these routes is a membership's, not an account's.
namespace velunda::routes::users {

struct UsersQuery {
  std::string workspace_id;
  std::optional<std::int64_t> limit;
  std::optional<std::int64_t> offset;
  std::optional<std::string> sort_by;
  std::optional<std::string> sort_order;
};
// The record lists its fields by name, so a field added to the struct has to be added here too.
VELUNDA_RECORD(UsersQuery, CamelCase, workspace_id, limit, offset, sort_by, sort_order);

// A row of the listing; not the extractor of the same name.
struct WorkspaceUser {
  std::string id;
  // Empty, not absent, when the service has no email for the row; name works the same way.
  std::string email;
  std::string name;
  std::string role;
  std::string status;
  std::string invited_at;
  std::optional<std::string> joined_at;
  std::optional<std::string> last_active;
  // Absent while no account is tied to the membership, in which case its role cannot be updated.
  std::optional<std::string> account_id;
};
VELUNDA_RECORD(WorkspaceUser, CamelCase, id, email, name, role, status, invited_at, joined_at, last_active, account_id);

struct InviteUserRequest {
  std::string workspace_id;
  std::string email;
  std::string role;
};
VELUNDA_RECORD(InviteUserRequest, CamelCase, workspace_id, email, role);

struct InviteUserResponse {
  // The id of the new membership, which the routes with an `:id` accept.
  std::string id;
  std::string message;
  std::string invitation_link;
  std::string expires_at;
};
VELUNDA_RECORD(InviteUserResponse, CamelCase, id, message, invitation_link, expires_at);

struct ResendInviteResponse {
  std::string invitation_link;
};
VELUNDA_RECORD(ResendInviteResponse, CamelCase, invitation_link);

struct UpdateUserRoleRequest {
  std::string role;
};
VELUNDA_RECORD(UpdateUserRoleRequest, CamelCase, role);

struct UpdateUserStatusRequest {
  // Must be a word for a MembershipStatus, or the update is refused as a bad request.
  std::string status;
};
VELUNDA_RECORD(UpdateUserStatusRequest, CamelCase, status);

http::Router routes();

struct ApiDoc {
  static openapi::Document openapi();
};

}  // namespace velunda::routes::users
