/*
 * Builds the API description for the plan routes, registering the schemas first and the operations
 * after them. Paths are written with {id} here and with :id in routes(), and the two have to be
 * kept in step by hand.
 */
#include "routes/plans/plans.hpp"
#include "utils/openapi.hpp"

namespace velunda::routes::plans {
namespace {

// The names given to describe() are the JSON ones, in camel case: created_at is described as
// createdAt. Renaming a field of the record means renaming it here too.
void add_schemas(openapi::Document& doc) {
  // The type of tags is set explicitly, as an array of the schema of domain::Tag.
  doc.schema<FormPlanItem>()
      .retype("tags", openapi::array_of(openapi::schema_of<domain::Tag>()))
      .describe("id", "Unique identifier for the form plan")
      .describe("name", "Human-readable name of the form plan")
      .describe("path", "File path to the plan strip")
      .describe("createdAt", "ISO 8601 timestamp when the plan was created")
      .describe("updatedAt", "ISO 8601 timestamp when the plan was last updated")
      .describe("fillCount", "Number of fills for this plan")
      .describe("tags", "Tags attached to this plan");
  doc.schema<DuplicatePlanResponse>("Response from duplicate plan endpoint")
      .describe("planId", "ID of the new duplicated plan")
      .describe("name", "Name of the new plan");
  add_page_schemas(doc);
}

}  // namespace

openapi::Document ApiDoc::openapi() {
  openapi::Document doc({"form-plans", "Form plan management endpoints"});
  add_schemas(doc);
  // Registers the query type and keeps its schema for the listing's parameters below. The shared
  // helper describes the paging fields, which leaves only workspaceId to be described here.
  const auto& listing =
      describe_paging(doc.schema<ListFormPlansQuery>()).describe("workspaceId", "Workspace ID to filter form plans");

  // The page type is referred to by name, so PaginatedFormPlans has to match the name under which
  // its schema is registered.
  doc.get("/api/form-plans", "list_form_plans")
      .summary("List form plans for a workspace")
      .query(listing)
      .answers(200, "Paginated list of form plans", openapi::ref("PaginatedFormPlans"))
      .answers(400, "Bad request")
      .answers(403, "Access denied to workspace")
      .answers(500, "Internal server error");
  doc.get("/api/form-plans/{id}", "get_form_plan")
      .summary("Get a specific form plan by ID")
      .path("id", "Form plan ID")
      .answers<FormPlanItem>(200, "Form plan details")
      .answers(400, "Bad request")
      .answers(404, "Form plan not found")
      .answers(500, "Internal server error");

  // Adds the error answers common to deleting, purging and duplicating. It returns the operation
  // it was given, so the summary, path and success answer can be chained after it.
  const auto refusable = [](openapi::Operation& operation) -> openapi::Operation& {
    return operation.answers(403, "Permission denied")
        .answers(404, "Plan not found")
        .answers(500, "Internal server error");
  };
  // Only marks the plan as deleted; the purge operation is the one that removes data for good.
  refusable(doc.del("/api/form-plans/{id}", "delete_form_plan"))
      .summary("Soft-delete a form plan by setting deleted_at")
      .path("id", "Form plan ID")
      .answers(204, "Plan deleted");
  refusable(doc.post("/api/form-plans/{id}/purge", "purge_form_plan"))
      .summary("POST /api/form-plans/:id/purge - Permanently delete a plan, its fills, and all strip files (GDPR)")
      .path("id", "Form plan ID")
      .answers(204, "Plan and all fills permanently deleted");
  // Answers 201, unlike the two above, because it has a new plan to report.
  refusable(doc.post("/api/form-plans/{id}/duplicate", "duplicate_form_plan"))
      .summary("Duplicate a form plan (copies strip data and tags)")
      .path("id", "Source plan ID to duplicate")
      .answers<DuplicatePlanResponse>(201, "Plan duplicated");
  return doc;
}

}  // namespace velunda::routes::plans
