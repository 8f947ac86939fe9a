/*
 * Registers the shared schemas of the API document and describes the query parameters of listings.
 * The envelope functions pass a table of names to add_envelopes, which derives one schema from
 * each row. The describing helpers change the schema they are given and return it, so that calls
 * can be chained.
 */
#include "utils/openapi.hpp"

#include "domain/json_datom.hpp"
#include "domain/pagination.hpp"

namespace velunda {
namespace {

using Aliases = std::initializer_list<std::pair<std::string_view, std::string_view>>;

// Each alias starts from the same envelope, and its "items" property is then retyped to an array
// of references. The row {"PaginatedUsers", "WorkspaceUser"} thus gives a page whose items refer
// to WorkspaceUser. The reference goes by name, and the item's own schema is not added here.
void add_envelopes(openapi::Document& doc, const openapi::Schema& envelope, const char* description, Aliases aliases) {
  for (const auto& [alias, item] : aliases)
    doc.schema(alias, envelope, description).retype("items", openapi::array_of(openapi::ref(item)));
}

openapi::Schema& describe_window(openapi::Schema& schema) {
  return schema.describe("limit", "Maximum number of items to return (max 100)")
      .describe("offset", "Number of items to skip");
}

openapi::Schema& describe_sorting(openapi::Schema& schema) {
  return schema.describe("sortBy", "Field to sort by").describe("sortOrder", "Sort order: asc or desc");
}

}  // namespace

void add_page_schemas(openapi::Document& doc) {
  // The json::Raw element type does not show in the result, since "items" is retyped for each
  // alias.
  add_envelopes(doc, openapi::schema_of<domain::PaginatedResponse<json::Raw>>(), "Generic paginated response wrapper",
                {{"PaginatedFormFills", "FormFill"},
                 {"PaginatedFormPlans", "FormPlanItem"},
                 {"PaginatedUsers", "WorkspaceUser"},
                 {"PaginatedSearchResults", "SearchResult"},
                 {"PaginatedFillSearchResults", "FillSearchResult"},
                 {"PaginatedLists", "ListItem"}});
}

void add_list_schemas(openapi::Document& doc) {
  add_envelopes(doc, openapi::schema_of<domain::ListResponse<json::Raw>>(),
                "Generic list response wrapper (non-paginated)",
                {{"ListGroups", "PermissionGroup"},
                 {"ListGroupMembers", "GroupMemberWithDetails"},
                 {"ListPlanPermissions", "PlanPermission"},
                 {"ListFillPermissions", "FillPermission"}});
}

void add_json_datom_schema(openapi::Document& doc) {
  doc.schema<domain::JsonDatom>(
      "JSON representation of a datom for API requests.\n"
      R"(Values are stored as tagged strings (e.g. "s:hello", "i:42").)");
}

// Both helpers work on the caller's schema, and the reference returned is that same object.
openapi::Schema& describe_paging(openapi::Schema& query) { return describe_sorting(describe_window(query)); }

openapi::Schema limit_offset_schema() {
  auto schema = openapi::schema_of<domain::LimitOffsetParams>();
  schema.description = "Limit/offset pagination parameters";
  // The helper returns a reference to the local schema, but this function returns by value, so the
  // result is copied before the local ends.
  return describe_window(schema);
}

openapi::Schema sort_schema() {
  auto schema = openapi::schema_of<domain::SortParams>();
  schema.description = "Sorting query parameters";
  return describe_sorting(schema);
}

}  // namespace velunda
