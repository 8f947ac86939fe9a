#pragma once

#include <cstdint>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

#include "platform/json/fwd.hpp"
#include "platform/record.hpp"
#include "platform/result.hpp"
#include "platform/time/timestamp.hpp"
#include "platform/uuid.hpp"

// A strip is a plan or a fill: a row of `strips`, and a file of datoms under the base path of a storage source.
namespace velunda::domain {

enum class StripKind { Plan, Fill };
VELUNDA_ENUM(StripKind, {Plan, "plan"}, {Fill, "fill"});

// JSON columns are left unparsed, as the database spells them: a summary can be large, and few callers look into it.
struct Strip {
  std::string id;
  StripKind kind = StripKind::Plan;
  Uuid workspace_id;
  Uuid strip_source_id;
  std::optional<std::string> name;
  std::optional<std::string> parent_id;  // a fill's plan
  std::string path;                      // relative to the source's base path
  std::optional<std::string> status;
  Timestamp created_at;
  Timestamp updated_at;
  Uuid created_by;
  std::optional<std::vector<std::string>> search_strings;
  std::optional<json::Raw> summary;
  std::optional<json::Raw> lock;
  std::optional<std::string> case_number;
  std::optional<Timestamp> archived_at;
};
VELUNDA_RECORD(Strip, SnakeCase, id, kind, workspace_id, strip_source_id, name, parent_id, path, status, created_at,
               updated_at, created_by, search_strings, summary, lock, case_number, archived_at);

struct StripWithSource {
  Strip strip;
  std::string source_base_path;
  std::string source_storage_type;
  std::int64_t size_bytes = 0;  // 0 until the first save, so it tells a file never written from one that is lost
};
VELUNDA_RECORD(StripWithSource, SnakeCase, (strip, .flatten = true), source_base_path, source_storage_type, size_bytes);

// What stands in a strip's row while a writer appends: `StripLock{.holder_id = id, .reason = "submit_fill"}`.
struct StripLock {
  Uuid holder_id;
  std::optional<std::string> holder_email;
  std::string reason;
  std::string locked_at = Timestamp::now().to_rfc3339();
};
VELUNDA_RECORD(StripLock, SnakeCase, holder_id, (holder_email, .omit_absent = true), reason, locked_at);

// An id becomes a directory's name, so it is made of ASCII letters, digits, "-" and "_".
Result<> validate_strip_id(std::string_view id);

// Paths for new strips, named after the current second.
Result<std::string> generate_plan_path(std::string_view plan_id);
Result<std::string> generate_fill_path(std::string_view plan_id, std::string_view fill_id);

}  // namespace velunda::domain
