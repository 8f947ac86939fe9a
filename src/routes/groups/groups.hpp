#pragma once

#include "domain/permission_group.hpp"
#include "routes/module.hpp"

// Permission groups and their members. A request acts in the workspace of its path or of its group, where reading
// takes a role and writing the admin's.
namespace velunda::routes::groups {

struct GroupResponse {
  domain::PermissionGroup group;
};
VELUNDA_RECORD(GroupResponse, CamelCase, group);

http::Router routes();

struct ApiDoc {
  static openapi::Document openapi();
};

}  // namespace velunda::routes::groups
