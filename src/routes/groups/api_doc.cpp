/*
 * Builds the OpenAPI description of the permission group endpoints. Each operation is created in
 * the document, passed through a helper that adds the path parameter and the error answers shared
 * by its kind, and then given its own summary, body and success answer. Paths use braces here and
 * colons in the router, so a changed route has to be edited in both. The schemas are registered
 * once all operations are in place.
 */
#include "routes/groups/groups.hpp"
#include "utils/openapi.hpp"

namespace velunda::routes::groups {
namespace {

using openapi::Operation;

// Changes the operation in place and returns the same reference, so that the helpers can wrap one
// another and the caller can go on chaining.
Operation& guarded(Operation& operation) {
  return operation.answers(401, "Unauthorized").answers(403, "Forbidden").answers(500, "Internal server error");
}

Operation& on_workspace(Operation& operation) { return guarded(operation).path<Uuid>("workspace_id", "Workspace ID"); }

// Adds the 404 that workspace operations lack: a group request starts by looking its group up,
// which may find nothing.
Operation& on_group(Operation& operation) {
  return guarded(operation).path<Uuid>("group_id", "Group ID").answers(404, "Group not found");
}

}  // namespace

openapi::Document ApiDoc::openapi() {
  openapi::Document doc({"groups", "Permission group management"});
  on_workspace(doc.get("/api/workspaces/{workspace_id}/groups", "list_groups"))
      .summary("List all groups in a workspace")
      .answers(200, "List of groups", openapi::ref("ListGroups"));
  on_workspace(doc.post("/api/workspaces/{workspace_id}/groups", "create_group"))
      .summary("Create a new group in a workspace")
      .body<domain::CreatePermissionGroup>()
      .answers<GroupResponse>(200, "Group created");
  on_group(doc.get("/api/groups/{group_id}", "get_group"))
      .summary("Get a specific group")
      .answers<GroupResponse>(200, "Group details");
  on_group(doc.put("/api/groups/{group_id}", "update_group"))
      .summary("Update a group")
      .body<domain::UpdatePermissionGroup>()
      .answers<GroupResponse>(200, "Group updated");
  on_group(doc.del("/api/groups/{group_id}", "delete_group")).summary("Delete a group").answers(204, "Group deleted");
  on_group(doc.get("/api/groups/{group_id}/members", "list_members"))
      .summary("List all members of a group")
      .answers(200, "List of group members", openapi::ref("ListGroupMembers"));
  // The 201 names no body type because the handler replies with a bare status.
  on_group(doc.post("/api/groups/{group_id}/members", "add_member"))
      .summary("Add a member to a group")
      .body<domain::AddGroupMember>()
      .answers(201, "Member added");
  // The shared helper declares only group_id, so the second path parameter is added here.
  on_group(doc.del("/api/groups/{group_id}/members/{account_id}", "remove_member"))
      .summary("Remove a member from a group")
      .path<Uuid>("account_id", "Account ID to remove")
      .answers(204, "Member removed");
  add_list_schemas(doc);
  doc.schema<GroupResponse>();
  doc.schema<domain::PermissionGroup>("A permission group for managing bulk access control");
  doc.schema<domain::CreatePermissionGroup>("Request payload for creating a new permission group");
  doc.schema<domain::UpdatePermissionGroup>("Request payload for updating a permission group");
  doc.schema<domain::AddGroupMember>("Request payload for adding a member to a group");
  doc.schema<domain::GroupMemberWithDetails>("Extended group member info with account details");
  return doc;
}

}  // namespace velunda::routes::groups
