/*
 * Builds the OpenAPI description of the strip endpoints: sources, datoms and XML exports. Three
 * functions each add their operations and schemas to one document, which `openapi` creates and
 * passes to them by reference. Nothing here is tied to the router, so paths and status codes must
 * be kept in line with the handlers by hand.
 */
#include "domain/json_datom.hpp"
#include "domain/strip_source.hpp"
#include "routes/strip/strip.hpp"
#include "utils/openapi.hpp"

namespace velunda::routes::strip {
namespace {

using domain::StripSource;
using JsonDatoms = std::vector<domain::JsonDatom>;

void describe_sources(openapi::Document& doc) {
  // Creation is the one operation here that answers 201, matching the status its handler sets.
  doc.post("/api/strip/sources", "create_strip_source")
      .tag("strip")
      .summary("POST /api/strip/sources")
      .body<CreateStripSourceRequest>()
      .answers<StripSource>(201, "Strip source created")
      .answers(400, "Invalid request");
  doc.get("/api/strip/sources", "list_strip_sources")
      .tag("strip")
      .summary("GET /api/strip/sources")
      .answers<std::vector<StripSource>>(200, "List of strip sources");
  doc.get("/api/strip/sources/{id}", "get_strip_source")
      .tag("strip")
      .summary("GET /api/strip/sources/:id")
      .path<Uuid>("id", "Strip source ID")
      .answers<StripSource>(200, "Strip source")
      .answers(404, "Not found");
  doc.put("/api/strip/sources/{id}", "update_strip_source")
      .tag("strip")
      .summary("PUT /api/strip/sources/:id")
      .path<Uuid>("id", "Strip source ID")
      .body<UpdateStripSourceRequest>()
      .answers<StripSource>(200, "Strip source updated")
      .answers(404, "Not found");
  // Takes no body: the id in the path says all, and the answer is the source itself.
  doc.patch("/api/strip/sources/{id}/deactivate", "deactivate_strip_source")
      .tag("strip")
      .summary("PATCH /api/strip/sources/:id/deactivate")
      .path<Uuid>("id", "Strip source ID")
      .answers<StripSource>(200, "Strip source deactivated")
      .answers(404, "Not found");
  doc.schemas<CreateStripSourceRequest, UpdateStripSourceRequest, StripSource>();
}

// Fill and plan ids are documented as plain strings, as their handlers take them, whereas the ids
// of sources are typed as `Uuid`.
void describe_datoms(openapi::Document& doc) {
  doc.get("/api/fills/{fill_id}", "get_fill_datoms")
      .tag("fills")
      .summary("GET /api/fills/:fill_id - Get all datoms for a fill by fill_id")
      .path("fill_id", "Fill ID")
      .answers<FillDatomsResponse>(200, "Fill datoms with plan ID")
      .answers(400, "Bad request")
      .answers(404, "Fill not found");
  // The answer is the bare array of datoms, while a fill's datoms come inside an object with the
  // plan id and other details.
  doc.get("/api/plans/{plan_id}/datoms", "get_plan_datoms")
      .tag("plans")
      .summary("GET /api/plans/:plan_id/datoms - Get all datoms for a plan")
      .path("plan_id", "Plan ID")
      .answers<JsonDatoms>(200, "Plan datoms")
      .answers(400, "Bad request")
      .answers(404, "Plan not found");
  add_json_datom_schema(doc);
  // The handler fills `datoms` with raw JSON text, whose type would tell a reader nothing about
  // its content. The schema therefore gives that member the type of a list of datoms.
  doc.schema<FillDatomsResponse>("Response wrapper for fill datoms that includes plan_id")
      .retype("datoms", openapi::type_of<JsonDatoms>());
  doc.schema<domain::Tag>();
}

// The 200 answers name no type, since their bodies are XML and XSD text and not JSON records. The
// workspace is passed in the query here, spelt `workspaceId`, beside a path parameter in snake
// case.
void describe_xml(openapi::Document& doc) {
  doc.get("/api/fills/{fill_id}/xml", "export_fill_xml")
      .tag("fills")
      .summary("GET /api/fills/:fill_id/xml - Export fill as structured XML")
      .path("fill_id", "Fill ID")
      .query<Uuid>("workspaceId", "Workspace ID")
      .answers(200, "Fill exported as XML")
      .answers(404, "Fill not found")
      .answers(500, "Internal server error");
  doc.get("/api/plans/{plan_id}/schema.xsd", "get_plan_xsd")
      .tag("plans")
      .summary("GET /api/plans/:plan_id/schema.xsd - Generate XSD for a plan")
      .path("plan_id", "Plan ID")
      .query<Uuid>("workspaceId", "Workspace ID")
      .answers(200, "XSD schema for the plan")
      .answers(404, "Plan not found")
      .answers(500, "Internal server error");
  doc.schema<XmlExportQuery>();
}

}  // namespace

openapi::Document ApiDoc::openapi() {
  // Made without the name and description that the role and search documents give, because the
  // operations here set their own tags: strip, fills or plans.
  openapi::Document doc;
  describe_sources(doc);
  describe_datoms(doc);
  describe_xml(doc);
  return doc;
}

}  // namespace velunda::routes::strip
