/*
 * Describes the tag endpoints as an OpenAPI document, one operation per route. The paths and
 * methods are written out by hand and match those that routes() registers in tags.cpp, so a route
 * changed there has to be changed here too.
 */
#include "platform/openapi/document.hpp"
#include "routes/tags/tags.hpp"

namespace velunda::routes::tags {

openapi::Document ApiDoc::openapi() {
  openapi::Document doc({"tags", "Tag management endpoints"});
  doc.get("/api/tags", "list_tags")
      .summary("GET /api/tags - List all tags for workspace")
      .answers<std::vector<Tag>>(200, "List of tags");
  doc.post("/api/tags", "create_tag")
      .summary("POST /api/tags - Create a tag")
      .body<CreateTagRequest>()
      .answers<Tag>(200, "Tag created");
  doc.put("/api/tags/{id}", "update_tag")
      .summary("PUT /api/tags/:id - Update a tag")
      .path("id", "Tag ID")
      .body<UpdateTagRequest>()
      .answers<Tag>(200, "Tag updated");
  // A 204 carries no body, so no answer type is given.
  doc.del("/api/tags/{id}", "delete_tag")
      .summary("DELETE /api/tags/:id - Delete a tag")
      .path("id", "Tag ID")
      .answers(204, "Tag deleted");
  doc.put("/api/strips/{id}/tags", "set_strip_tags")
      .summary("PUT /api/strips/:id/tags - Set tags for a strip (plan or fill)")
      .path("id", "Strip ID (plan or fill)")
      .body<SetStripTagsRequest>()
      .answers<std::vector<Tag>>(200, "Tags updated");
  // Covers the body and answer types named above.
  doc.schemas<Tag, CreateTagRequest, UpdateTagRequest, SetStripTagsRequest>();
  return doc;
}

}  // namespace velunda::routes::tags
