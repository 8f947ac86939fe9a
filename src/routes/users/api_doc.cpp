/*
 * Describes the user management endpoints as an OpenAPI document. The schema of the listing's
 * query is registered first and passed through describe_paging, since the listing operation takes
 * its parameters from it. The remaining schemas are added once the operations are in place.
 */
#include "routes/users/users.hpp"
#include "utils/openapi.hpp"

namespace velunda::routes::users {

openapi::Document ApiDoc::openapi() {
  openapi::Document doc({"users", "User management endpoints"});
  const auto& listing = describe_paging(doc.schema<UsersQuery>());

  // The 200 answer points to PaginatedUsers by name and not by a C++ type, so it resolves only if
  // the finished document holds a schema of that name.
  doc.get("/api/users", "list_users")
      .summary("GET /api/users - List users in a workspace")
      .query(listing)
      .answers(200, "Paginated list of workspace users", openapi::ref("PaginatedUsers"))
      .answers(500, "Internal server error");
  doc.post("/api/users/invite", "invite_user")
      .summary("POST /api/users/invite - Invite a user to workspace")
      .body<InviteUserRequest>()
      .answers<InviteUserResponse>(200, "User invited")
      .answers(500, "Internal server error");
  doc.put("/api/users/{id}/role", "update_user_role")
      .summary("PUT /api/users/:id/role - Update user role")
      .path("id", "User ID")
      .body<UpdateUserRoleRequest>()
      .answers(200, "User role updated")
      .answers(500, "Internal server error");
  doc.put("/api/users/{id}/status", "update_user_status")
      .summary("PUT /api/users/:id/status - Update user status (suspend/activate)")
      .path("id", "User ID")
      .body<UpdateUserStatusRequest>()
      .answers(200, "User status updated")
      .answers(500, "Internal server error");
  doc.del("/api/users/{id}", "remove_user")
      .summary("DELETE /api/users/:id - Remove user from workspace")
      .path("id", "User ID")
      .answers(200, "User removed")
      .answers(500, "Internal server error");
  // The id here is that of a membership, while the other routes with an id take a user's.
  doc.post("/api/users/{id}/resend-invite", "resend_invite")
      .summary("POST /api/users/:id/resend-invite - Get invitation link for an invited user")
      .path("id", "Membership ID")
      .answers<ResendInviteResponse>(200, "Invitation link returned")
      .answers(404, "No invitation token found")
      .answers(500, "Internal server error");
  // UsersQuery is not repeated here because it was registered at the top.
  doc.schemas<WorkspaceUser, InviteUserRequest, InviteUserResponse, ResendInviteResponse, UpdateUserRoleRequest,
              UpdateUserStatusRequest>();
  add_page_schemas(doc);
  return doc;
}

}  // namespace velunda::routes::users
