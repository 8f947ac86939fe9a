#pragma once

#include <cstdint>
#include <optional>
#include <string>

#include "platform/async/task.hpp"
#include "platform/pg/error.hpp"
#include "platform/pg/fwd.hpp"
#include "platform/uuid.hpp"

// A setting that was never made reads as nothing, and storing nothing clears it. Each leaves the others alone.
namespace velunda::services::workspace_settings {

Task<pg::Result<std::optional<std::int32_t>>> fill_retention_days(pg::Executor& db, Uuid workspace_id);
Task<pg::Result<>> set_fill_retention_days(pg::Executor& db, Uuid workspace_id, std::optional<std::int32_t> days);

Task<pg::Result<std::optional<std::string>>> default_language(pg::Executor& db, Uuid workspace_id);
Task<pg::Result<>> set_default_language(pg::Executor& db, Uuid workspace_id, std::optional<std::string> language);

// What stands before the path in the links that the workspace hands out, exactly as it is stored. No route sets it.
Task<pg::Result<std::optional<std::string>>> share_link_domain(pg::Executor& db, Uuid workspace_id);

}  // namespace velunda::services::workspace_settings
