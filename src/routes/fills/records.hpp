/*
 * Declares the JSON bodies, replies and query strings of the fill endpoints. Each struct is
 * followed by a VELUNDA_RECORD that repeats its fields and picks camel case for their names, so a
 * new field has to be added in both places. Several handlers build or unpack these structs by
 * position, which makes the order of fields matter.
 */
#pragma once

#include <cstdint>
#include <optional>
#include <string>
#include <vector>

#include "domain/json_datom.hpp"
#include "domain/webhook_result.hpp"
#include "platform/json/value.hpp"
#include "services/fill_service/search.hpp"

namespace velunda::routes::fills {

using domain::WebhookResult;
using services::fill_service::FillSearchResult;

struct CreateFillRequest {
  std::string plan_id;
};
VELUNDA_RECORD(CreateFillRequest, CamelCase, plan_id);

// The create handler fills this with designated initializers, which C++ accepts only in the order
// declared here.
struct CreateFillResponse {
  std::string fill_id;
  std::string case_number;
  std::string plan_id;
  Uuid workspace_id;
  Uuid strip_source_id;
  std::string path;
  std::string status;
  Timestamp created_at;
  Uuid created_by;
};
VELUNDA_RECORD(CreateFillResponse, CamelCase, fill_id, case_number, plan_id, workspace_id, strip_source_id, path,
               status, created_at, created_by);

// The save handler unpacks this by position. Since plan_id and fill_id are both strings, swapping
// them would still compile and exchange the two ids.
struct SaveFillRequest {
  std::string plan_id;
  std::string fill_id;
  std::vector<domain::JsonDatom> datoms;
  std::optional<json::Value> summary;
};
VELUNDA_RECORD(SaveFillRequest, CamelCase, plan_id, fill_id, datoms, summary);

struct SaveFillResponse {
  std::string fill_id;
  std::vector<domain::JsonDatom> datoms;
};
VELUNDA_RECORD(SaveFillResponse, CamelCase, fill_id, datoms);

struct SubmitFillResponse {
  std::string fill_id;
  std::vector<WebhookResult> webhook_results;
};
VELUNDA_RECORD(SubmitFillResponse, CamelCase, fill_id, webhook_results);

struct LockFillResponse {
  std::string fill_id;
  std::string status;
};
VELUNDA_RECORD(LockFillResponse, CamelCase, fill_id, status);

struct ResolveCaseQuery {
  std::string case_number;
};
VELUNDA_RECORD(ResolveCaseQuery, CamelCase, case_number);

struct ResolveCaseResponse {
  std::string fill_id;
};
VELUNDA_RECORD(ResolveCaseResponse, CamelCase, fill_id);

struct SearchFillsQuery {
  Uuid workspace_id;
  std::string q;
  // When absent, the search covers the fills of every plan in the workspace.
  std::optional<std::string> plan_id;
  std::optional<std::int64_t> limit;
  std::optional<std::int64_t> offset;
};
VELUNDA_RECORD(SearchFillsQuery, CamelCase, workspace_id, q, plan_id, limit, offset);

}  // namespace velunda::routes::fills
