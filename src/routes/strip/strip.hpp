#pragma once

#include <optional>
#include <string>
#include <vector>

#include "domain/tag.hpp"
#include "platform/json/value.hpp"
#include "routes/module.hpp"

// The content of plans and fills, as datoms and as XML, and the storage sources that hold it. Soft-deleted and
// archived strips are served like any other.
namespace velunda::routes::strip {

struct FillDatomsResponse {
  std::string plan_id;
  std::string case_number;
  std::string status;
  std::string highlights_summary;
  Timestamp created_at;
  json::Raw datoms;  // an array of JsonDatom
  std::optional<std::string> consent_text;
  bool has_webhook = false;
  std::vector<domain::Tag> tags;
};
VELUNDA_RECORD(FillDatomsResponse, CamelCase, plan_id, case_number, status, highlights_summary, created_at, datoms,
               (consent_text, .omit_absent = true), has_webhook, tags);

struct XmlExportQuery {
  Uuid workspace_id;  // required, but selects nothing: the caller's current workspace is used
};
VELUNDA_RECORD(XmlExportQuery, CamelCase, workspace_id);

struct CreateStripSourceRequest {
  std::string name;
  std::string base_path;
  std::optional<std::string> storage_type;
  std::optional<json::Value> config;
};
VELUNDA_RECORD(CreateStripSourceRequest, CamelCase, name, base_path, storage_type, config);

struct UpdateStripSourceRequest {
  std::optional<std::string> name;
  std::optional<std::string> base_path;
  std::optional<std::string> storage_type;
  std::optional<json::Value> config;
};
VELUNDA_RECORD(UpdateStripSourceRequest, CamelCase, name, base_path, storage_type, config);

http::Router strip_routes();

struct ApiDoc {
  static openapi::Document openapi();
};

}  // namespace velunda::routes::strip
