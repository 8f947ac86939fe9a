#pragma once

#include <optional>
#include <string>
#include <string_view>
#include <vector>

#include "domain/strip_source.hpp"
#include "platform/async/task.hpp"
#include "platform/pg/fwd.hpp"
#include "services/service_error.hpp"

// The storage sources of a workspace. Each operation is one statement, and gives nothing where no row matched.
namespace velunda::services::strip_sources {

using domain::StripSource;

// What is absent keeps its value, or on creation takes its default.
struct Settings {
  std::optional<std::string> name;
  std::optional<std::string> base_path;
  std::optional<std::string> storage_type;
  std::optional<json::Value> config;
};

// Whether `base_path` is the root or below it, judged by the text alone. A ".." is refused wherever it leads.
bool lies_inside(std::string_view base_path, std::string_view root);

// `settings` has a name and a base path.
Task<ServiceResult<StripSource>> create_source(pg::Executor& db, Uuid workspace_id, const Settings& settings);

// These two see only active sources. The newest is listed first.
Task<ServiceResult<std::vector<StripSource>>> list_sources(pg::Executor& db, Uuid workspace_id);
Task<ServiceResult<std::optional<StripSource>>> get_source(pg::Executor& db, Uuid workspace_id, Uuid id);

// Moves no files: the source's strips are looked for under the new base path from then on.
Task<ServiceResult<std::optional<StripSource>>> update_source(pg::Executor& db, Uuid workspace_id, Uuid id,
                                                              const Settings& settings);

// For good. The source gets no new plans, and its strips are read and written as before.
Task<ServiceResult<std::optional<StripSource>>> deactivate_source(pg::Executor& db, Uuid workspace_id, Uuid id);

}  // namespace velunda::services::strip_sources
