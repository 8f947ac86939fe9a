/*
 * Describes the external fill endpoint for OpenAPI: one POST that both creates and updates, with
 * the outcome told by the status.
 */
#include "platform/openapi/document.hpp"
#include "routes/external_fills/external_fills.hpp"

namespace velunda::routes::external_fills {

openapi::Document ApiDoc::openapi() {
  openapi::Document doc({"external", "External API endpoints"});
  // 201 and 200 share one schema; upsert_fill picks the status from the created flag of the
  // written fill.
  doc.post("/api/external/fills", "upsert_fill")
      .summary("POST /api/external/fills")
      .description("Create or update a fill from an external system using an API key.")
      .security("api_key")
      .body<ExternalFillRequest>()
      .answers<ExternalFillResponse>(201, "Fill created")
      .answers<ExternalFillResponse>(200, "Fill updated")
      .answers(400, "Invalid request")
      .answers(401, "Invalid API key")
      .answers(404, "Plan or fill not found");
  // The names handed to describe are the JSON names, fillId rather than fill_id. They are plain
  // strings, so renaming a member means changing them here by hand.
  doc.schema<ExternalFillRequest>("Request to create or update a fill from an external system.")
      .describe("fillId", "If provided, updates an existing fill. If omitted, creates a new fill.")
      .describe("fields", "Field label → value. Values are coerced to the field's type.");
  doc.schema<ExternalFillResponse>("Response from external fill endpoint.");
  return doc;
}

}  // namespace velunda::routes::external_fills
