#pragma once

#include "domain/workspace_policy.hpp"
#include "routes/module.hpp"

// What a workspace lets its operators do. Operators read it, admins change it.
namespace velunda::routes::workspace_policy {

struct WorkspacePolicyResponse {
  domain::WorkspacePolicy policy;
};
VELUNDA_RECORD(WorkspacePolicyResponse, CamelCase, policy);

http::Router routes();

struct ApiDoc {
  static openapi::Document openapi();
};

}  // namespace velunda::routes::workspace_policy
