#pragma once

#include "routes/module.hpp"

// The records of a workspace: listing, archiving, deleting and erasing fills, and uploading a plan by its name.
// Despite the module's name it serves ordinary members; each route states its own rule.
namespace velunda::routes::admin {

http::Router routes();

struct ApiDoc {
  static openapi::Document openapi();
};

}  // namespace velunda::routes::admin
