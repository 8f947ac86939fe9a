/*
 * Reads, stores and deletes the OIDC settings of the caller's workspace. Each handler requires an
 * admin first, then takes a connection from the admin pool and gives OidcConfigService the
 * workspace id of the session user, so a request has no field with which to name another
 * workspace.
 */
#include "routes/oidc_config/oidc_config.hpp"

#include "routes/prelude.hpp"
#include "services/oidc_config_service/client_secret.hpp"

namespace velunda::routes::oidc_config {
namespace {

using services::OidcConfigService;

// Takes the config by value so that its strings can be moved out. The secret is reduced to a flag:
// an empty client_secret gives false, anything else true.
Json<OidcConfigResponse> to_response(services::WorkspaceOidcConfig config) {
  return {{.id = config.id,
           .workspace_id = config.workspace_id,
           .enabled = config.enabled,
           .provider_name = std::move(config.provider_name),
           .issuer_url = std::move(config.issuer_url),
           .client_id = std::move(config.client_id),
           .has_client_secret = !config.client_secret.empty(),
           .scopes = std::move(config.scopes),
           .created_at = config.created_at,
           .updated_at = config.updated_at}};
}

Task<AppResult<pg::Connection>> connect_as_owner(AppState& state) {
  co_return co_await state.admin_db.acquire() | or_internal("DB error");
}

Task<AppResult<http::Response>> get_oidc_config(AppState& state, WorkspaceUser user) {
  TRY(user.require_admin());
  auto db = TRY(co_await connect_as_owner(state));
  auto config = TRY(co_await OidcConfigService::get(db, user.workspace_id));
  co_return config ? http::into_response(to_response(*std::move(config))) : http::bare(404);
}

Task<AppResult<Json<OidcConfigResponse>>> upsert_oidc_config(AppState& state, WorkspaceUser user,
                                                             Json<UpsertOidcConfig> body) {
  TRY(user.require_admin());
  // Sealing comes before the connection is taken, so a failure here ends the request without
  // touching the database. An absent secret is passed on as an empty string; upsert also receives
  // the body, where absent and empty can still be told apart.
  const auto sealed_secret =
      TRY(co_await services::client_secret::seal(state.strip_storage_path, body->client_secret.value_or("")) |
          or_internal("Failed to encrypt the OIDC client secret"));
  auto db = TRY(co_await connect_as_owner(state));
  auto config = TRY(co_await OidcConfigService::upsert(db, user.workspace_id, *body, sealed_secret));
  co_return to_response(std::move(config));
}

Task<AppResult<Status>> delete_oidc_config(AppState& state, WorkspaceUser user) {
  TRY(user.require_admin());
  auto db = TRY(co_await connect_as_owner(state));
  TRY(co_await OidcConfigService::remove(db, user.workspace_id));
  co_return no_content;
}

}  // namespace

http::Router routes() {
  return http::Router()
      .get("/api/settings/oidc", get_oidc_config)
      .put("/api/settings/oidc", upsert_oidc_config)
      .del("/api/settings/oidc", delete_oidc_config);
}

}  // namespace velunda::routes::oidc_config
