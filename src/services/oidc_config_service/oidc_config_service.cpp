/*
 * Reads, writes and deletes the identity provider settings, of which a workspace has at most one
 * row. Each method runs a single statement on the caller's executor, and the client secret passes
 * through in its stored form.
 */
#include "services/oidc_config_service/oidc_config_service.hpp"

#include "platform/pg/pg.hpp"

namespace velunda::services {

Task<ServiceResult<std::optional<WorkspaceOidcConfig>>> OidcConfigService::get(pg::Executor& db, Uuid workspace_id) {
  co_return co_await db.fetch_optional<WorkspaceOidcConfig>(
      "SELECT * FROM workspace_oidc_config WHERE workspace_id = $1", workspace_id);
}

Task<ServiceResult<std::optional<WorkspaceOidcConfig>>> OidcConfigService::find_enabled(pg::Executor& db) {
  co_return co_await db.fetch_optional<WorkspaceOidcConfig>(
      "SELECT * FROM workspace_oidc_config WHERE enabled ORDER BY created_at, id LIMIT 1");
}

Task<ServiceResult<WorkspaceOidcConfig>> OidcConfigService::upsert(pg::Executor& db, Uuid workspace_id,
                                                                   const UpsertOidcConfig& settings,
                                                                   std::string_view sealed_secret) {
  // NULLIF turns an empty sealed_secret into NULL, and COALESCE then picks the stored one; on a
  // first insert the empty text is stored. Scopes get no such treatment: settings without them put
  // the default back, even over a stored custom list. RETURNING gives a row on insert and update
  // alike, which fetch_one relies on.
  co_return co_await db.fetch_one<WorkspaceOidcConfig>(
      R"(INSERT INTO workspace_oidc_config AS stored
           (workspace_id, enabled, provider_name, issuer_url, client_id, client_secret, scopes)
         VALUES ($1, $2, $3, $4, $5, $6, $7)
         ON CONFLICT (workspace_id) DO UPDATE
         SET enabled = EXCLUDED.enabled, provider_name = EXCLUDED.provider_name, issuer_url = EXCLUDED.issuer_url,
             client_id = EXCLUDED.client_id, scopes = EXCLUDED.scopes, updated_at = NOW(),
             client_secret = COALESCE(NULLIF(EXCLUDED.client_secret, ''), stored.client_secret)
         RETURNING *)",
      workspace_id, settings.enabled, settings.provider_name, settings.issuer_url, settings.client_id, sealed_secret,
      settings.scopes.value_or("openid email profile"));
}

Task<ServiceResult<>> OidcConfigService::remove(pg::Executor& db, Uuid workspace_id) {
  // Deleting a row that is not there succeeds too.
  TRY(co_await db.execute("DELETE FROM workspace_oidc_config WHERE workspace_id = $1", workspace_id));
  co_return ok;
}

}  // namespace velunda::services
