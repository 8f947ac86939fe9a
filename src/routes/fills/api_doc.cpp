/*
 * Builds the OpenAPI document of the fill routes in two passes: first the operations, then the
 * schemas of the bodies, queries and answers they use. The datom and page schemas come from shared
 * helpers rather than from this code. Descriptions are attached by JSON name, as plain strings
 * that the compiler cannot check against the structs.
 */
#include "routes/fills/fills.hpp"
#include "routes/fills/records.hpp"
#include "utils/openapi.hpp"

namespace velunda::routes::fills {
namespace {

// Path parameters stand in braces, and the name handed to path has to match the one in the braces.
void add_operations(openapi::Document& doc) {
  doc.post("/api/fills/create", "create_fill")
      .summary("POST /api/fills/create")
      .description("Create a new fill from a plan")
      .body<CreateFillRequest>()
      .answers<CreateFillResponse>(200, "Fill created successfully")
      .answers(400, "Invalid request")
      .answers(404, "Plan not found")
      .answers(500, "Internal server error");
  doc.post("/api/fills/save", "save_fill")
      .summary("POST /api/fills/save")
      .description("Save fill datoms with transaction metadata")
      .body<SaveFillRequest>()
      .answers<SaveFillResponse>(200, "Fill saved successfully")
      .answers(400, "Invalid request")
      .answers(500, "Internal server error");
  // The optional types mark planId, limit and offset as parameters that may be left out, while
  // workspaceId and q are plain. The answer is given by schema name and not by type like the other
  // successes here, so a schema called PaginatedFillSearchResults has to be registered under
  // exactly that name.
  doc.get("/api/fills/search", "search_fills")
      .summary("GET /api/fills/search")
      .description("Search fills by fuzzy matching normalized strings")
      .query<Uuid>("workspaceId", "Workspace ID")
      .query("q", "Search query")
      .query<std::optional<std::string>>("planId", "Filter results to fills belonging to this plan")
      .query<std::optional<std::int64_t>>("limit", "Maximum number of results (default: 20)")
      .query<std::optional<std::int64_t>>("offset", "Number of items to skip (default: 0)")
      .answers(200, "Search results", openapi::ref("PaginatedFillSearchResults"))
      .answers(400, "Invalid request")
      .answers(500, "Internal server error");
  // Takes the beginning of a case number and answers a fill id; a prefix that matches nothing is a
  // 404, not an empty success.
  doc.get("/api/fills/resolve-case", "resolve_case")
      .summary("Resolve a case number prefix to a fill ID")
      .query("caseNumber", "Case number prefix to resolve")
      .answers<ResolveCaseResponse>(200, "Fill found")
      .answers(404, "No fill found for this case number");
  // Takes no body, because the new status follows from the present one: draft becomes locked and
  // locked becomes draft. A client that repeats the call undoes it.
  doc.post("/api/fills/{fill_id}/lock", "toggle_fill_lock")
      .summary("POST /api/fills/:fill_id/lock")
      .description(R"(Toggle fill lock status between "draft" and "locked")")
      .path("fill_id", "Fill ID")
      .answers<LockFillResponse>(200, "Lock status toggled")
      .answers(404, "Fill not found")
      .answers(500, "Internal server error");
  // The 400 stands for a locked fill, which has to be unlocked through the operation above before
  // it can be submitted.
  doc.post("/api/fills/{fill_id}/submit", "submit_fill")
      .summary("POST /api/fills/:fill_id/submit")
      .description("Submit a fill: saves FillSubmitted datom and dispatches webhooks synchronously.")
      .path("fill_id", "Fill ID to submit")
      .answers<SubmitFillResponse>(200, "Fill submitted")
      .answers(400, "Fill is locked")
      .answers(404, "Fill not found");
}

void add_schemas(openapi::Document& doc) {
  doc.schema<CreateFillRequest>("Request to create a new fill");
  doc.schema<CreateFillResponse>("Response from create fill endpoint");
  doc.schema<SaveFillRequest>("Request to save fill datoms")
      .describe("summary", "Unified summary JSON with keys: search, display, terms, highlights");
  doc.schema<SaveFillResponse>("Response from save fill endpoint");
  doc.schema<SubmitFillResponse>("Response from submit endpoint");
  // The upper bound of 100 is told only here, while the default of 20 also stands at the query
  // parameter of the search, so a new default means changing both texts.
  doc.schema<SearchFillsQuery>("Query parameters for searching fills")
      .describe("limit", "Maximum number of results (default: 20, max: 100)")
      .describe("offset", "Number of items to skip (default: 0)");
  doc.schema<FillSearchResult>("Search result for a fill")
      .describe("highlightsSummary", "Pre-formatted summary highlights string");
  doc.schema<LockFillResponse>("Response from lock toggle endpoint");
  // These go in together because they carry no description of their own.
  doc.schemas<WebhookResult, ResolveCaseQuery, ResolveCaseResponse>();
  add_json_datom_schema(doc);
  add_page_schemas(doc);
}

}  // namespace

// Hands the same document to both passes, which add to it in place.
openapi::Document ApiDoc::openapi() {
  openapi::Document doc({"fills", "Fill management endpoints"});
  add_operations(doc);
  add_schemas(doc);
  return doc;
}

}  // namespace velunda::routes::fills
