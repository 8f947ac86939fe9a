/*
 * Describes the two health probes for OpenAPI, where readiness uses the same body type for its 200
 * and its 503 and the status code tells them apart.
 */
#include "platform/openapi/document.hpp"
#include "routes/health/health.hpp"

namespace velunda::routes::health {

openapi::Document ApiDoc::openapi() {
  openapi::Document doc({"System", "System information endpoints"});
  doc.get("/api/health/live", "liveness").answers<LiveResponse>(200, "Process is alive");
  doc.get("/api/health/ready", "readiness")
      .answers<ReadyResponse>(200, "Server is ready to accept traffic")
      .answers<ReadyResponse>(503, "Server is not ready");
  doc.schemas<LiveResponse, ReadyResponse>();
  return doc;
}

}  // namespace velunda::routes::health
