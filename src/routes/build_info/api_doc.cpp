/*
 * Builds the OpenAPI document of the build-info endpoint, whose one answer carries the
 * BuildInfoResponse schema registered after it.
 */
#include "platform/openapi/document.hpp"
#include "routes/build_info/build_info.hpp"

namespace velunda::routes::build_info {

openapi::Document ApiDoc::openapi() {
  openapi::Document doc({"System", "System information endpoints"});
  doc.get("/api/build-info", "get_build_info").answers<BuildInfoResponse>(200, "Build information");
  doc.schema<BuildInfoResponse>();
  return doc;
}

}  // namespace velunda::routes::build_info
