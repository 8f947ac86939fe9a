/*
 * Holds the query, body and answer records of the admin routes. The VELUNDA_RECORD lines give them
 * CamelCase names, so `plan_id` is `planId` in JSON, whereas the account records use SnakeCase.
 */
#pragma once

#include <cstdint>
#include <optional>
#include <string>
#include <vector>

#include "domain/json_datom.hpp"

namespace velunda::routes::admin {

// Every field may be missing. `list_form_fills` refuses a request without `workspace_id` and fills
// in or passes on the others.
struct FormFillsQuery {
  std::optional<std::string> workspace_id;
  std::optional<std::string> plan_id;
  std::optional<std::string> search;
  std::optional<std::string> tag_ids;
  std::optional<std::int64_t> limit;
  std::optional<std::int64_t> offset;
  std::optional<std::string> sort_by;
  std::optional<std::string> sort_order;
  std::optional<bool> show_archived;
};
VELUNDA_RECORD(FormFillsQuery, CamelCase, workspace_id, plan_id, search, tag_ids, limit, offset, sort_by, sort_order,
               show_archived);

struct ArchiveFillResponse {
  std::string fill_id;
  // The state after the toggle: true if the fill is now archived.
  bool archived;
};
VELUNDA_RECORD(ArchiveFillResponse, CamelCase, fill_id, archived);

struct SavePlanRequest {
  std::string workspace_id;
  std::string plan_name;
  std::vector<domain::JsonDatom> datoms;
  // Without it, the plan is looked up by `plan_name`.
  std::optional<std::string> plan_id;
};
VELUNDA_RECORD(SavePlanRequest, CamelCase, workspace_id, plan_name, datoms, plan_id);

struct UpsertPlanResponse {
  std::string plan_id;
  // False if an existing plan was found and renamed.
  bool created;
};
VELUNDA_RECORD(UpsertPlanResponse, CamelCase, plan_id, created);

struct SearchMetadata {
  std::vector<std::string> statuses;
};
VELUNDA_RECORD(SearchMetadata, CamelCase, statuses);

struct PurgeEntityResponse {
  std::uint64_t purged_datoms;
};
VELUNDA_RECORD(PurgeEntityResponse, CamelCase, purged_datoms);

}  // namespace velunda::routes::admin
