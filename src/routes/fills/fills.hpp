#pragma once

#include "routes/module.hpp"

// Creating, saving, submitting, locking and finding fills.
namespace velunda::routes::fills {

http::Router routes();

struct ApiDoc {
  static openapi::Document openapi();
};

}  // namespace velunda::routes::fills
