/*
 * Declares the build-info answer, its route and its API document; instance_slot is optional
 * because the environment variable behind it may be unset.
 */
#pragma once

#include <optional>
#include <string>

#include "platform/record.hpp"
#include "routes/module.hpp"

namespace velunda::routes::build_info {

struct BuildInfoResponse {
  std::string git_hash;
  std::optional<std::string> instance_slot;
};
VELUNDA_RECORD(BuildInfoResponse, SnakeCase, git_hash, instance_slot);

http::Router routes();

struct ApiDoc {
  static openapi::Document openapi();
};

}  // namespace velunda::routes::build_info
