#pragma once

#include <string>

#include "platform/record.hpp"
#include "routes/module.hpp"

// Listing, making and revoking the grants on one plan or fill. Each route acts in the workspace of that plan or fill,
// which must be one that the session may enter but need not be its current one.
namespace velunda::routes::permissions {

struct PermissionGrantedResponse {
  std::string message;
};
VELUNDA_RECORD(PermissionGrantedResponse, CamelCase, message);

http::Router routes();

struct ApiDoc {
  static openapi::Document openapi();
};

}  // namespace velunda::routes::permissions
