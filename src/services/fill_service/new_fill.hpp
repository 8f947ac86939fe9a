#pragma once

#include <string>
#include <string_view>

#include "domain/rbac/policy.hpp"
#include "error.hpp"
#include "platform/async/task.hpp"
#include "platform/pg/fwd.hpp"
#include "platform/time/timestamp.hpp"

// A fill begins as a row: a draft with a case number and a path. Its first write makes the file.
namespace velunda::services::fill_service {

// Twelve symbols that are hard to mistake for one another. The database refuses a repeat within a workspace, which
// is too unlikely to be worth a second draw.
std::string generate_case_number();

// Gives the plan's storage source. Fails with 404 "Plan {id} not found" unless the workspace has it, deleted or not.
Task<AppResult<Uuid>> require_plan(pg::Executor& db, Uuid workspace_id, std::string_view plan_id);

struct NewFill {
  std::string_view id;
  std::string_view plan_id;  // of a plan that the caller has found in the creator's workspace
  Uuid strip_source_id;      // that plan's
  domain::Actor creator;
};

struct InsertedFill {
  std::string case_number;
  std::string path;
  Timestamp created_at;
};

// Fails with 400 "Invalid ID: ..." for an id that cannot name a directory, and otherwise with the internal error
// "Failed to create fill: ...".
Task<AppResult<InsertedFill>> insert_fill(pg::Executor& db, NewFill fill);

// For an id that a client chose, and with `path` from `generate_fill_path`. Waits for a transaction that is inserting
// the same id, and says whether the row is this call's.
Task<pg::Result<bool>> insert_fill_unless_taken(pg::Executor& db, NewFill fill, std::string_view path);

}  // namespace velunda::services::fill_service
