/*
 * Describes the JSON bodies and query strings of the list routes, and declares the router that
 * serves them. Each VELUNDA_RECORD line names the fields to be read or written, in camel case, so
 * workspace_id travels as workspaceId; a new field must be added there too. Ids arrive as plain
 * text and are parsed by the handlers, which can then answer a bad one with their own message.
 */
#pragma once

#include <cstdint>
#include <optional>
#include <string>

#include "platform/record.hpp"
#include "routes/module.hpp"

// Value lists: named, ordered pairs of value and label from which plan fields draw their options. Open to every member
// of a list's workspace, whichever workspace the session is in.
namespace velunda::routes::lists {

struct ListsQuery {
  std::string workspace_id;
  std::optional<std::int64_t> limit;
  std::optional<std::int64_t> offset;
  // One of "name", "createdAt" or "updatedAt", the names that page_sql knows.
  std::optional<std::string> sort_by;
  std::optional<std::string> sort_order;
};
VELUNDA_RECORD(ListsQuery, CamelCase, workspace_id, limit, offset, sort_by, sort_order);

struct ListItem {
  std::string id;
  std::string name;
  std::string description;
  bool is_system;
  std::int64_t entry_count;
  std::string created_at;  // both in the database's own text form
  std::string updated_at;
};
VELUNDA_RECORD(ListItem, CamelCase, id, name, description, is_system, entry_count, created_at, updated_at);

struct CreateListRequest {
  std::string workspace_id;
  std::string name;
  // Stored as an empty string when absent.
  std::optional<std::string> description;
};
VELUNDA_RECORD(CreateListRequest, CamelCase, workspace_id, name, description);

struct CreateListResponse {
  std::string id;
};
VELUNDA_RECORD(CreateListResponse, CamelCase, id);

// An absent field leaves the stored value alone. A name that is sent must not be blank, while an
// empty description is accepted.
struct UpdateListRequest {
  std::optional<std::string> name;
  std::optional<std::string> description;
};
VELUNDA_RECORD(UpdateListRequest, CamelCase, name, description);

struct ListEntry {
  std::string id;
  std::string list_id;
  std::string value;
  std::string label;
  std::int32_t position;
};
VELUNDA_RECORD(ListEntry, CamelCase, id, list_id, value, label, position);

struct CreateEntryRequest {
  std::string value;
  std::string label;
};
VELUNDA_RECORD(CreateEntryRequest, CamelCase, value, label);

struct UpdateEntryRequest {
  std::optional<std::string> value;
  std::optional<std::string> label;
  std::optional<std::int32_t> position;
};
VELUNDA_RECORD(UpdateEntryRequest, CamelCase, value, label, position);

struct ImportCsvQuery {
  // Either "replace" or "append". Absent means "replace", which deletes the present entries; other
  // words are refused.
  std::optional<std::string> mode;
};
VELUNDA_RECORD(ImportCsvQuery, CamelCase, mode);

struct ImportCsvResponse {
  // Counts the rows inserted, so blank rows of the file are left out.
  std::int64_t imported_count;
};
VELUNDA_RECORD(ImportCsvResponse, CamelCase, imported_count);

http::Router routes();

struct ApiDoc {
  static openapi::Document openapi();
};

}  // namespace velunda::routes::lists
