/*
 * Declares the JSON form in which the settings are returned, the router that serves them and their
 * API description.
 */
#pragma once

#include <string>

#include "routes/module.hpp"
#include "services/oidc_config_service/oidc_config_service.hpp"

// The single-sign-on settings of the current workspace, for its admins.
namespace velunda::routes::oidc_config {

using services::UpsertOidcConfig;

struct OidcConfigResponse {
  Uuid id;
  Uuid workspace_id;
  bool enabled = false;
  std::string provider_name;
  std::string issuer_url;
  std::string client_id;
  // Stands in for the secret, which has no field here and so cannot be serialised by mistake.
  bool has_client_secret = false;
  std::string scopes;
  Timestamp created_at;
  Timestamp updated_at;
};
// A field added to the struct has to be listed here as well.
VELUNDA_RECORD(OidcConfigResponse, CamelCase, id, workspace_id, enabled, provider_name, issuer_url, client_id,
               has_client_secret, scopes, created_at, updated_at);

http::Router routes();

struct ApiDoc {
  static openapi::Document openapi();
};

}  // namespace velunda::routes::oidc_config
