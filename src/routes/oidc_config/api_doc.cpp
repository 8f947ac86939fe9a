/*
 * Describes reading, upserting and deleting the configuration at /api/settings/oidc for the
 * OpenAPI document. The paths and methods repeat those that routes() registers, so a change to a
 * route has to be made here too. The schemas come from the request and response types themselves.
 */
#include "platform/openapi/document.hpp"
#include "routes/oidc_config/oidc_config.hpp"

namespace velunda::routes::oidc_config {

openapi::Document ApiDoc::openapi() {
  openapi::Document doc({"oidc-config", "OIDC SSO configuration"});
  doc.get("/api/settings/oidc", "get_oidc_config")
      .summary("GET /api/settings/oidc")
      .answers<OidcConfigResponse>(200, "")
      .answers(404, "No OIDC config exists");
  doc.put("/api/settings/oidc", "upsert_oidc_config")
      .summary("PUT /api/settings/oidc")
      .body<UpsertOidcConfig>()
      .answers<OidcConfigResponse>(200, "");
  doc.del("/api/settings/oidc", "delete_oidc_config")
      .summary("DELETE /api/settings/oidc")
      .answers(204, "Config deleted");
  doc.schema<UpsertOidcConfig>();
  doc.schema<OidcConfigResponse>("Response DTO that never exposes the client_secret");
  return doc;
}

}  // namespace velunda::routes::oidc_config
