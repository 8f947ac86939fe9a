#pragma once

#include "platform/openapi/document.hpp"

// Schemas that the fragments of several route modules share.
namespace velunda {

// The page envelopes "PaginatedFormFills", "PaginatedFormPlans", "PaginatedUsers", "PaginatedSearchResults",
// "PaginatedFillSearchResults" and "PaginatedLists".
void add_page_schemas(openapi::Document& doc);

// The list envelopes "ListGroups", "ListGroupMembers", "ListPlanPermissions" and "ListFillPermissions".
void add_list_schemas(openapi::Document& doc);

// "JsonDatom".
void add_json_datom_schema(openapi::Document& doc);

// Describes the properties "limit", "offset", "sortBy" and "sortOrder" of a listing's query.
openapi::Schema& describe_paging(openapi::Schema& query);

openapi::Schema limit_offset_schema();
openapi::Schema sort_schema();

}  // namespace velunda
