/*
 * Builds the OpenAPI description of reading and updating a workspace's policy, then registers the
 * schemas involved. Both operations answer with the same response type, so a client can treat the
 * result of an update like a fresh read. The statuses repeat by hand what the handlers return and
 * have to follow them.
 */
#include "platform/openapi/document.hpp"
#include "routes/workspace_policy/workspace_policy.hpp"

namespace velunda::routes::workspace_policy {

openapi::Document ApiDoc::openapi() {
  openapi::Document doc({"workspace-policy", "Workspace policy management"});
  doc.get("/api/workspaces/{workspace_id}/policy", "get_policy")
      .summary("GET /api/workspaces/:workspace_id/policy - Get workspace policy")
      .path<Uuid>("workspace_id", "Workspace ID")
      .answers<WorkspacePolicyResponse>(200, "Workspace policy")
      .answers(401, "Unauthorized")
      .answers(403, "Forbidden")
      .answers(500, "Internal server error");
  // Narrower than the read: an operator may fetch the policy but gets 403 here.
  doc.put("/api/workspaces/{workspace_id}/policy", "update_policy")
      .summary("PUT /api/workspaces/:workspace_id/policy - Update workspace policy (admin only)")
      .path<Uuid>("workspace_id", "Workspace ID")
      .body<domain::UpdateWorkspacePolicy>()
      .answers<WorkspacePolicyResponse>(200, "Updated workspace policy")
      .answers(401, "Unauthorized")
      .answers(403, "Forbidden - admin only")
      .answers(500, "Internal server error");
  doc.schema<WorkspacePolicyResponse>();
  // These two carry a description of their own, unlike the response wrapper above.
  doc.schema<domain::WorkspacePolicy>("Default permissions for workspace operators");
  doc.schema<domain::UpdateWorkspacePolicy>("Request payload for updating workspace policy");
  return doc;
}

}  // namespace velunda::routes::workspace_policy
