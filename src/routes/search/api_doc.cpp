/*
 * Builds the OpenAPI description of the search endpoint together with the schemas of its filter,
 * request and results.
 */
#include "routes/search/search.hpp"
#include "utils/openapi.hpp"

namespace velunda::routes::search {

openapi::Document ApiDoc::openapi() {
  openapi::Document doc({"search", "Form fill search endpoints with dynamic JSON querying of strip metadata"});
  // The 200 answer points to its schema by name and not by type, so the compiler will not notice
  // if that name changes.
  doc.post("/api/search/query", "dynamic_search")
      .summary("Dynamic search endpoint - searches strip summary->search data")
      .body<DynamicSearchRequest>()
      .answers(200, "Search results", openapi::ref("PaginatedSearchResults"))
      .answers(400, "Bad request - invalid filters")
      .answers(500, "Internal server error");
  // These descriptions are plain text beside the type, so an operator added to the filter builder
  // has to be added here by hand.
  doc.schema<JsonFilter>("Dynamic filter for any JSON field in search_data")
      .describe("path",
                R"x(JSON path to the field in search_data (e.g., "passengers[0].name" or "insurance.has_insurance"))x")
      .describe("operator",
                R"(Operator: "=", "!=", ">", "<", ">=", "<=", "contains", "exists", "array_length", "array_contains")")
      .describe("value", "Value to compare against (can be string, number, boolean, null, array, object)");
  doc.schema<DynamicSearchRequest>("Dynamic search request with fully flexible filters");
  doc.schema<SearchResult>();
  add_page_schemas(doc);
  return doc;
}

}  // namespace velunda::routes::search
