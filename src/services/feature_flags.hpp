#pragma once

#include <string>
#include <string_view>
#include <vector>

#include "platform/async/task.hpp"
#include "platform/pg/error.hpp"
#include "platform/pg/fwd.hpp"
#include "platform/record.hpp"
#include "platform/uuid.hpp"

namespace velunda::services {

struct Flag {
  std::string key;  // unique in its workspace, and compared exactly
  bool enabled;
  std::string name;
  std::string description;
};
VELUNDA_RECORD(Flag, CamelCase, key, enabled, name, description);

// Each operation is a transaction of its own on the application pool.
struct FeatureFlagService {
  // By key.
  static Task<pg::Result<std::vector<Flag>>> get_all_flags(pg::Pool& pool, Uuid workspace_id);
  // Creates the flag, or replaces the one of its key.
  static Task<pg::Result<>> set_flag(pg::Pool& pool, Uuid workspace_id, Flag flag);
  // Says whether there was one.
  static Task<pg::Result<bool>> delete_flag(pg::Pool& pool, Uuid workspace_id, std::string_view key);
};

}  // namespace velunda::services
