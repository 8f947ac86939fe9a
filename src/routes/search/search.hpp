#pragma once

#include <cstdint>
#include <optional>
#include <string>
#include <vector>

#include "routes/module.hpp"
#include "services/search_service.hpp"

// The dynamic search: path filters over the member "search" of each fill's summary, which the client wrote.
namespace velunda::routes::search {

using services::search_service::JsonFilter;

struct DynamicSearchRequest {
  std::string workspace_id;
  std::optional<std::string> plan_id;
  std::vector<JsonFilter> filters;
  std::optional<std::int64_t> limit;
  std::optional<std::int64_t> offset;
};
VELUNDA_RECORD(DynamicSearchRequest, CamelCase, workspace_id, plan_id, filters, limit, offset);

struct SearchResult {
  std::string fill_id;
  std::string case_number;
  std::string plan_id;
  std::string plan_name;
  std::string created_by;  // an e-mail address
  std::string created_at;  // in the database's own text form
  std::string status;
};
VELUNDA_RECORD(SearchResult, CamelCase, fill_id, case_number, plan_id, plan_name, created_by, created_at, status);

http::Router routes();

struct ApiDoc {
  static openapi::Document openapi();
};

}  // namespace velunda::routes::search
