/*
 * Builds the OpenAPI description of the routes for fills, plan upload, search metadata and entity
 * purge. `ApiDoc::openapi` enters the schemas first, then adds one operation for each route and
 * refers to the schemas by type or by name. `on_one_fill` adds what the three routes on a single
 * fill have in common. Paths, handler names and status codes are repeated here by hand and have to
 * follow the handlers.
 */
#include "routes/admin/admin.hpp"
#include "routes/admin/records.hpp"
#include "services/fill_service/listing.hpp"
#include "utils/openapi.hpp"

namespace velunda::routes::admin {
namespace {

// Records whose fields need a description or another type are entered one at a time, the rest
// together. Fields are addressed by their JSON names, so `purged_datoms` is `purgedDatoms` here;
// renaming a field in its record means changing the text here as well.
void add_schemas(openapi::Document& doc) {
  doc.schema<services::fill_service::FormFill>()
      .retype("tags", openapi::array_of(openapi::schema_of<domain::Tag>()))
      .describe("highlightsSummary", "Pre-formatted summary highlights string")
      .describe("fieldsRemaining",
                "Number of remaining validated fields (null for legacy fills or fills with no validation rules)")
      .describe("tags", "Tags attached to this fill")
      .describe("lastSubmittedAt", "Last time this fill was submitted (null if never submitted)");
  doc.schema<SavePlanRequest>().describe("planId",
                                         "When set, update the plan with this ID instead of looking up by name");
  // The C++ field is an unsigned 64-bit number, described here as an integer that is not negative.
  doc.schema<PurgeEntityResponse>().retype("purgedDatoms", {.type = "integer", .non_negative = true});
  doc.schemas<ArchiveFillResponse, UpsertPlanResponse, SearchMetadata>();
  // These two come from functions and not from a record type, so their names are given as text.
  doc.schema("LimitOffsetParams", limit_offset_schema());
  doc.schema("SortParams", sort_schema());
  add_page_schemas(doc);
  add_json_datom_schema(doc);
}

// Returns the operation it was given, so the caller's chain goes on with the summary and the
// remaining answers. It declares a parameter called `id`, so it suits only paths that contain
// `{id}`; the entity purge has `{entity_id}` and declares its own.
openapi::Operation& on_one_fill(openapi::Operation& operation) {
  return operation.path("id", "Form fill ID").answers(404, "Form fill not found").answers(500, "Internal server error");
}

}  // namespace

openapi::Document ApiDoc::openapi() {
  openapi::Document doc({"form-fills", "Form fill management endpoints"});
  add_schemas(doc);
  // One schema serves twice: entering `FormFillsQuery` in the document yields a reference, which
  // then supplies the query parameters of the listing below. The descriptions have to be added
  // before it is used there.
  const auto& listing =
      describe_paging(doc.schema<FormFillsQuery>())
          .describe("tagIds", "Comma-separated tag IDs to filter by (matches fills that have ALL specified tags)")
          .describe("showArchived", "Show archived fills instead of active ones");

  doc.get("/api/form-fills", "list_form_fills")
      .summary("GET /api/form-fills - List all form fills")
      .query(listing)
      .answers(200, "Paginated list of form fills", openapi::ref("PaginatedFormFills"))
      .answers(500, "Internal server error");
  on_one_fill(doc.del("/api/form-fills/{id}", "delete_form_fill"))
      .summary("DELETE /api/form-fills/:id - Soft-delete a form fill")
      .answers(200, "Form fill soft-deleted")
      .answers(403, "Permission denied");
  // Answers 204 without a record, as the handler returns `no_content`, whereas the soft deletion
  // above answers 200.
  on_one_fill(doc.post("/api/form-fills/{id}/purge", "purge_form_fill"))
      .summary("POST /api/form-fills/:id/purge - Permanently delete a form fill and its strip file (GDPR)")
      .answers(204, "Form fill permanently deleted")
      .answers(403, "Permission denied");
  on_one_fill(doc.post("/api/form-fills/{id}/archive", "toggle_archive_fill"))
      .summary("POST /api/form-fills/:id/archive - Toggle archive status")
      .answers<ArchiveFillResponse>(200, "Archive status toggled");
  // The explicit tag groups this operation under "plans" instead of the document's own
  // "form-fills"; the search and entity routes do likewise with theirs.
  doc.post("/api/plans/upsert", "upsert_plan")
      .tag("plans")
      .summary("POST /api/plans/upsert - Upsert a plan by name within a workspace")
      .body<SavePlanRequest>()
      .answers<UpsertPlanResponse>(200, "Plan upserted")
      .answers(400, "Bad request - invalid workspace or plan name")
      .answers(404, "Strip source not found")
      .answers(500, "Internal server error");
  doc.get("/api/search/meta", "get_search_metadata")
      .tag("search")
      .summary("GET /api/search/meta - Get metadata for search parameters")
      .answers<SearchMetadata>(200, "Search metadata");
  doc.del("/api/entities/{entity_id}/purge", "purge_entity")
      .tag("gdpr")
      .summary("DELETE /api/entities/:entity_id/purge - Purge all datoms for an entity across all strips (GDPR)")
      .path("entity_id", "Entity ID to purge")
      .answers<PurgeEntityResponse>(200, "Entity purged")
      .answers(403, "Admin permission required")
      .answers(500, "Internal server error");
  return doc;
}

}  // namespace velunda::routes::admin
