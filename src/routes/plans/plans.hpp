/*
 * Declares the query of the plan listing, the JSON forms in which plans are returned, and the
 * router and API description for them.
 */
#pragma once

#include <cstdint>
#include <optional>
#include <string>
#include <vector>

#include "domain/tag.hpp"
#include "platform/uuid.hpp"
#include "routes/module.hpp"

// Listing, reading, copying, soft-deleting and purging plans.
namespace velunda::routes::plans {

// Every field may be left out of the URL.
struct ListFormPlansQuery {
  std::optional<Uuid> workspace_id;
  std::optional<std::int64_t> limit;
  std::optional<std::int64_t> offset;
  std::optional<std::string> sort_by;
  std::optional<std::string> sort_order;
};
VELUNDA_RECORD(ListFormPlansQuery, CamelCase, workspace_id, limit, offset, sort_by, sort_order);

// One plan as listing and reading both return it. The timestamps are text because with_tags() has
// already formatted them as RFC 3339.
struct FormPlanItem {
  std::string id;
  std::string name;
  std::string path;
  std::string created_at;
  std::string updated_at;
  std::int64_t fill_count;
  std::vector<domain::Tag> tags;
};
VELUNDA_RECORD(FormPlanItem, CamelCase, id, name, path, created_at, updated_at, fill_count, tags);

// Carries the new plan's id and name, not those of the source.
struct DuplicatePlanResponse {
  std::string plan_id;
  std::string name;
};
VELUNDA_RECORD(DuplicatePlanResponse, CamelCase, plan_id, name);

http::Router routes();

struct ApiDoc {
  static openapi::Document openapi();
};

}  // namespace velunda::routes::plans
