#pragma once

#include <string>
#include <string_view>
#include <vector>

#include "domain/pagination.hpp"
#include "domain/rbac/policy.hpp"
#include "error.hpp"
#include "platform/async/task.hpp"
#include "platform/pg/fwd.hpp"
#include "platform/time/timestamp.hpp"

namespace velunda::services {
class ReadFilter;
}  // namespace velunda::services

// The rows of plans. `tx` is a transaction in that workspace; nothing here commits or asks for a right.
namespace velunda::services::plan_service {

struct LivePlan {
  std::string id;
  std::string name;
  std::string path;
  Timestamp created_at;
  Timestamp updated_at;
  std::int64_t fill_count = 0;  // of fills that are neither deleted nor archived
};
VELUNDA_RECORD(LivePlan, SnakeCase, id, name, path, created_at, updated_at, fill_count);

struct Listing {
  domain::Page page;
  std::optional<std::string_view> sort_by;
  bool ascending;
};

Task<AppResult<domain::PaginatedResponse<LivePlan>>> list(pg::Transaction& tx, Uuid workspace_id,
                                                          const ReadFilter& readable, Listing listing);

Task<pg::Result<std::optional<LivePlan>>> find_live(pg::Transaction& tx, Uuid workspace_id, std::string_view id);

// The id of the live plan with that id or, without one, of any with exactly that name.
Task<pg::Result<std::optional<std::string>>> find_by_id_or_name(pg::Transaction& tx, Uuid workspace_id,
                                                                std::optional<std::string_view> id,
                                                                std::string_view name);

// Whether the workspace has that plan, soft-deleted or not. If so, no other transaction changes it until `tx` ends.
Task<pg::Result<bool>> lock_if_exists(pg::Transaction& tx, Uuid workspace_id, std::string_view id);

Task<pg::Result<>> rename(pg::Transaction& tx, Uuid workspace_id, std::string_view id, std::string_view name);

struct NewPlan {
  std::string_view id;
  std::string_view name;
  domain::Actor creator;
  std::string_view storage_path;  // for a workspace that has no storage source yet
};

// What a caller says before the cause when a step of `insert` fails.
struct InsertFailures {
  std::string_view source;
  std::string_view path;
  std::string_view row;
};

// Adds the row and gives the path of its file. If a client chose the id, the caller drops the access decisions
// cached for it after the commit.
Task<Result<std::string>> insert(pg::Transaction& tx, NewPlan plan, InsertFailures failures);

}  // namespace velunda::services::plan_service
