#pragma once

#include <optional>
#include <string>
#include <vector>

#include "domain/pagination.hpp"
#include "domain/rbac/policy.hpp"
#include "domain/tag.hpp"
#include "error.hpp"
#include "platform/async/task.hpp"
#include "platform/pg/fwd.hpp"

namespace velunda::services::fill_service {

// A fill as the listing shows it. Times are in the database's own text form.
struct FormFill {
  std::string id;
  std::string case_number;
  std::string plan_id;
  std::string plan_name;
  std::string status;
  std::string created_at;
  std::string updated_at;
  std::string highlights_summary;
  std::optional<std::int32_t> fields_remaining;
  std::vector<domain::Tag> tags;
  std::optional<std::string> last_submitted_at;
};
VELUNDA_RECORD(FormFill, CamelCase, id, case_number, plan_id, plan_name, status, created_at, updated_at,
               highlights_summary, fields_remaining, tags, last_submitted_at);

struct Listing {
  bool archived = false;  // those instead of the active ones
  std::optional<std::string_view> plan_id;
  std::optional<std::string_view> search;  // in plan name, creator's e-mail and case number; "%" and "_" are wildcards
  std::vector<Uuid> tag_ids;               // a fill carries all of them; each is named once
  std::optional<std::string_view> sort_by;
  bool ascending = false;
  domain::Page page;
};

// One page of the fills that the actor may read, in three statements whatever its size.
Task<AppResult<domain::PaginatedResponse<FormFill>>> list(pg::Transaction& tx, domain::Actor actor,
                                                          const Listing& listing);

}  // namespace velunda::services::fill_service
