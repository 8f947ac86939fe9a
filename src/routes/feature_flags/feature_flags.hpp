#pragma once

#include <string>

#include "platform/record.hpp"
#include "routes/module.hpp"

// The switches of the session's current workspace. Open to every member; every success answers the whole list.
namespace velunda::routes::feature_flags {

struct UpsertFlagRequest {
  std::string key;
  std::string name;
  std::string description;
  bool enabled;
};
VELUNDA_RECORD(UpsertFlagRequest, CamelCase, key, name, description, enabled);

http::Router routes();

struct ApiDoc {
  static openapi::Document openapi();
};

}  // namespace velunda::routes::feature_flags
