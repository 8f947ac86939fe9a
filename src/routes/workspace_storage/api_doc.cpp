/*
 * Builds the OpenAPI description of the storage usage endpoint, which takes no workspace parameter
 * because it reports on the caller's current workspace.
 */
#include "platform/openapi/document.hpp"
#include "routes/workspace_storage/workspace_storage.hpp"

namespace velunda::routes::workspace_storage {

openapi::Document ApiDoc::openapi() {
  openapi::Document doc({"workspace", "Workspace management"});
  doc.get("/api/workspace/storage", "get_storage")
      .summary("GET /api/workspace/storage - Get storage usage for current workspace")
      .answers<WorkspaceStorageResponse>(200, "Workspace storage usage")
      .answers(401, "Unauthorized");
  // StorageCategory is registered too, as the response nests it.
  doc.schemas<WorkspaceStorageResponse, StorageCategory>();
  return doc;
}

}  // namespace velunda::routes::workspace_storage
