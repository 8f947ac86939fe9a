#pragma once

#include <optional>
#include <span>
#include <string>
#include <string_view>

#include "domain/plan_structure.hpp"
#include "error.hpp"
#include "services/author.hpp"

// How outside systems write to fills: plain JSON values for a plan's fields, where the editor sends datoms. The
// workspace is the only boundary. No right is asked, a locked or deleted fill is written like any other, and no summary
// is rebuilt or event published.
namespace velunda::services::fill_service {

struct TargetPlan {
  std::string id;
  Uuid workspace_id;
  Uuid strip_source_id;
  domain::PlanStructure structure;
};

struct TargetFill {
  std::string id;
  std::optional<std::string> plan_id;
  std::string case_number;  // empty if it has none
  std::string base_path;
  std::string path;
  std::int64_t size_bytes = 0;
};

struct FieldValue {
  const domain::PlanField& field;
  const json::Value& value;
};

struct OutsideWrite {
  const TargetPlan& plan;
  const std::optional<TargetFill>& fill;  // from one of the `hold_` functions; without one, a draft is created
  std::span<const FieldValue> values;
  Author author;
  std::string reason;  // for the strip's lock record
};

struct WrittenFill {
  std::string id;
  std::string case_number;
  bool created = false;
};

Task<AppResult<TargetPlan>> read_target_plan(pg::Executor& db, Uuid workspace_id, std::string_view plan_id);

// Each of these waits for the other writers of the fill that it finds, and keeps them waiting until `tx` ends.

// A fill of any plan.
Task<AppResult<std::optional<TargetFill>>> hold_fill(pg::Transaction& tx, Uuid workspace_id, std::string_view id);
Task<AppResult<std::optional<TargetFill>>> hold_plan_fill(pg::Transaction& tx, const TargetPlan& plan,
                                                          std::string_view id);
Task<AppResult<std::optional<TargetFill>>> hold_fill_by_case_number(pg::Transaction& tx, const TargetPlan& plan,
                                                                    std::string_view case_number);
// The newest fill that is not deleted and has this value now. There is no index: it reads the plan's fills one by one.
Task<AppResult<std::optional<TargetFill>>> hold_fill_by_field_value(pg::Transaction& tx, const TargetPlan& plan,
                                                                    FieldValue wanted);

// Appends the values that differ from the fill's, and commits. A value that does not fit its field is a 400, and then
// nothing has been written.
Task<AppResult<WrittenFill>> write_and_commit(pg::Transaction& tx, OutsideWrite write);

}  // namespace velunda::services::fill_service
