#pragma once

#include <string>

#include "platform/json/value.hpp"

namespace velunda::domain {

// A directory that holds strip files. Its `storage_type` and `config` are only recorded.
struct StripSource {
  Uuid id;
  Uuid workspace_id;
  std::string name;
  std::string base_path;
  std::string storage_type;
  json::Value config;
  bool is_active = true;  // only an active source gets new plans
  Timestamp created_at;
  Timestamp updated_at;
};
VELUNDA_RECORD(StripSource, CamelCase, id, workspace_id, name, base_path, storage_type, config, is_active, created_at,
               updated_at);

}  // namespace velunda::domain
