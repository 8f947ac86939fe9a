#pragma once

#include <cstdint>
#include <optional>
#include <span>
#include <string>
#include <string_view>

#include "domain/pagination.hpp"
#include "domain/rbac/policy.hpp"
#include "error.hpp"
#include "platform/async/task.hpp"
#include "platform/pg/fwd.hpp"
#include "platform/time/timestamp.hpp"

// The term search and the case lookup. Both find only what the actor may read, soft-deleted and archived fills
// included, and in both "%" and "_" are wildcards.
namespace velunda::services::fill_service {

struct FillSearchResult {
  std::string fill_id;
  std::string case_number;
  std::string plan_id;
  std::string plan_name;
  std::string path;
  std::string created_by;  // an e-mail address
  Timestamp created_at;
  Timestamp updated_at;
  std::int32_t match_count = 0;
  std::string highlights_summary;
};
VELUNDA_RECORD(FillSearchResult, CamelCase, fill_id, case_number, plan_id, plan_name, path, created_by, created_at,
               updated_at, match_count, highlights_summary);

struct Search {
  std::span<const std::string> terms;  // from `query_terms`; one that occurs in a fill is enough
  std::optional<std::string_view> plan_id;
  domain::Page page;
};

// Those with the most matching terms first, and then the most recently updated.
Task<AppResult<domain::PaginatedResponse<FillSearchResult>>> search(pg::Transaction& tx, domain::Actor actor,
                                                                    const Search& wanted);

// The id of any one fill whose case number begins so.
Task<AppResult<std::optional<std::string>>> find_by_case_number(pg::Transaction& tx, domain::Actor actor,
                                                                std::string_view prefix);

}  // namespace velunda::services::fill_service
