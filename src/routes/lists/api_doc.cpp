/*
 * Builds the OpenAPI description of the list endpoints in three parts: the lists themselves, their
 * entries, and the CSV import. ApiDoc::openapi creates one document and hands it to the three
 * helpers by reference, so they add their operations and schemas to the same object. Operations
 * refer to record types, and each helper ends by registering schemas for the types it introduces.
 * The text is kept by hand beside the routes, so a changed path, body or status has to be changed
 * here too.
 */
#include "routes/lists/lists.hpp"
#include "utils/openapi.hpp"

namespace velunda::routes::lists {
namespace {

void describe_lists(openapi::Document& doc) {
  // The query parameters are taken from the schema of ListsQuery, so they needn't be listed one by
  // one. The answer is referred to by name, and no type registered in this function is called
  // PaginatedLists; ApiDoc::openapi adds the page schemas at the end.
  doc.get("/api/lists", "list_lists")
      .summary("GET /api/lists - List all non-archived lists for a workspace")
      .query(doc.schema<ListsQuery>())
      .answers(200, "Paginated list of lists", openapi::ref("PaginatedLists"))
      .answers(400, "Bad request")
      .answers(500, "Internal server error");
  doc.post("/api/lists", "create_list")
      .summary("POST /api/lists - Create a new list")
      .body<CreateListRequest>()
      .answers<CreateListResponse>(200, "List created")
      .answers(400, "Bad request or duplicate name")
      .answers(500, "Internal server error");
  // The 200 has no type, since there is a status to report but no record to return. The same holds
  // for archiving a list and for changing or deleting an entry.
  doc.put("/api/lists/{id}", "update_list")
      .summary("PUT /api/lists/:id - Update list metadata")
      .path("id", "List ID")
      .body<UpdateListRequest>()
      .answers(200, "List updated")
      .answers(400, "Bad request or system list")
      .answers(404, "List not found")
      .answers(500, "Internal server error");
  doc.post("/api/lists/{id}/archive", "archive_list")
      .summary("POST /api/lists/:id/archive - Archive a list")
      .path("id", "List ID")
      .answers(200, "List archived")
      .answers(400, "System list cannot be archived")
      .answers(404, "List not found")
      .answers(500, "Internal server error");
  // Answers with CreateListResponse, as creating a list does, so a client can treat both results
  // alike. Unlike update and archive, it lists no refusal for system lists.
  doc.post("/api/lists/{id}/copy", "copy_list")
      .summary("POST /api/lists/:id/copy - Copy a list with all entries")
      .path("id", "List ID to copy")
      .answers<CreateListResponse>(200, "List copied")
      .answers(404, "Source list not found")
      .answers(500, "Internal server error");
  // ListsQuery isn't registered here, because its fields are already spelled out as query
  // parameters.
  doc.schemas<ListItem, CreateListRequest, CreateListResponse, UpdateListRequest>();
}

void describe_entries(openapi::Document& doc) {
  // These paths mirror entry_routes(), which writes the same parameters with a colon, as ":id" and
  // ":entry_id".
  doc.get("/api/lists/{id}/entries", "list_entries")
      .summary("GET /api/lists/:id/entries - List entries for a list")
      .path("id", "List ID")
      .answers<std::vector<ListEntry>>(200, "List entries")
      .answers(404, "List not found")
      .answers(500, "Internal server error");
  // Returns the stored entry, which tells the client the id and the position that it didn't send.
  doc.post("/api/lists/{id}/entries", "create_entry")
      .summary("POST /api/lists/:id/entries - Add an entry to a list")
      .path("id", "List ID")
      .body<CreateEntryRequest>()
      .answers<ListEntry>(200, "Entry created")
      .answers(400, "System list is read-only")
      .answers(404, "List not found")
      .answers(500, "Internal server error");
  // The 404 speaks of the entry: an id that exists but belongs to another list is not found
  // either.
  doc.put("/api/lists/{id}/entries/{entry_id}", "update_entry")
      .summary("PUT /api/lists/:id/entries/:entry_id - Update an entry")
      .path("id", "List ID")
      .path("entry_id", "Entry ID")
      .body<UpdateEntryRequest>()
      .answers(200, "Entry updated")
      .answers(400, "System list is read-only")
      .answers(404, "Entry not found")
      .answers(500, "Internal server error");
  doc.del("/api/lists/{id}/entries/{entry_id}", "delete_entry")
      .summary("DELETE /api/lists/:id/entries/:entry_id - Remove an entry")
      .path("id", "List ID")
      .path("entry_id", "Entry ID")
      .answers(200, "Entry deleted")
      .answers(400, "System list is read-only")
      .answers(404, "Entry not found")
      .answers(500, "Internal server error");
  // ListEntry is registered once, though one operation answers with it alone and another with an
  // array of it.
  doc.schemas<ListEntry, CreateEntryRequest, UpdateEntryRequest>();
}

void describe_import(openapi::Document& doc) {
  // The accepted values of mode are added as a description, so that a reader of the document sees
  // them next to the parameter.
  doc.post("/api/lists/{id}/import-csv", "import_csv")
      .summary("POST /api/lists/:id/import-csv - Import entries from CSV")
      .path("id", "List ID")
      .query(doc.schema<ImportCsvQuery>().describe("mode", R"("replace" or "append")"))
      .answers<ImportCsvResponse>(200, "CSV imported")
      .answers(400, "Bad request or invalid CSV")
      .answers(404, "List not found")
      .answers(500, "Internal server error");
  // The response is the one record to register: the operation declares no request body, and its
  // query is spelled out above.
  doc.schemas<ImportCsvResponse>();
}

}  // namespace

openapi::Document ApiDoc::openapi() {
  openapi::Document doc({"lists", "List management endpoints"});
  describe_lists(doc);
  describe_entries(doc);
  describe_import(doc);
  // Comes after the helpers, though the list operation already refers to a page schema. A
  // reference is just a name, so it is enough that the schema is in the finished document.
  add_page_schemas(doc);
  return doc;
}

}  // namespace velunda::routes::lists
