#pragma once

#include "routes/module.hpp"

// The workspace's outbound webhooks. Open to every member, their secrets included.
namespace velunda::routes::webhook {

http::Router routes();

struct ApiDoc {
  static openapi::Document openapi();
};

}  // namespace velunda::routes::webhook
