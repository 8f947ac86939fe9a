#pragma once

#include <map>
#include <optional>
#include <string>

#include "platform/json/value.hpp"
#include "routes/module.hpp"

// Outside systems that hold an API key create and update fills, naming the plan's fields by their labels.
namespace velunda::routes::external_fills {

struct ExternalFillRequest {
  std::string plan_id;
  std::optional<std::string> fill_id;
  std::map<std::string, json::Value> fields;
};
VELUNDA_RECORD(ExternalFillRequest, CamelCase, plan_id, fill_id, fields);

struct ExternalFillResponse {
  std::string fill_id;
  std::string case_number;
  bool created = false;
};
VELUNDA_RECORD(ExternalFillResponse, CamelCase, fill_id, case_number, created);

// To be guarded by `middleware::require_api_key`.
http::Router routes();

struct ApiDoc {
  static openapi::Document openapi();
};

}  // namespace velunda::routes::external_fills
