#pragma once

#include <optional>
#include <string>
#include <string_view>

#include "platform/async/task.hpp"
#include "platform/pg/fwd.hpp"
#include "platform/record.hpp"
#include "platform/time/timestamp.hpp"
#include "platform/uuid.hpp"
#include "services/service_error.hpp"

namespace velunda::services {

// A workspace's identity provider.
struct WorkspaceOidcConfig {
  Uuid id;
  Uuid workspace_id;
  bool enabled = false;
  std::string provider_name;
  std::string issuer_url;
  std::string client_id;
  // As stored; empty if there is none. Only who presents it calls `client_secret::unseal`, so that a lost key
  // does not keep an admin from entering the secret again.
  std::string client_secret;
  std::string scopes;
  Timestamp created_at;
  Timestamp updated_at;
};
VELUNDA_RECORD(WorkspaceOidcConfig, SnakeCase, id, workspace_id, enabled, provider_name, issuer_url, client_id,
               client_secret, scopes, created_at, updated_at);

struct UpsertOidcConfig {
  bool enabled = false;
  std::string provider_name;
  std::string issuer_url;
  std::string client_id;
  std::optional<std::string> client_secret;
  std::optional<std::string> scopes;
};
VELUNDA_RECORD(UpsertOidcConfig, CamelCase, enabled, provider_name, issuer_url, client_id, client_secret, scopes);

// All on the owner pool.
struct OidcConfigService {
  // Enabled or not.
  static Task<ServiceResult<std::optional<WorkspaceOidcConfig>>> get(pg::Executor& db, Uuid workspace_id);

  // The one that has been there longest, of whichever workspace.
  static Task<ServiceResult<std::optional<WorkspaceOidcConfig>>> find_enabled(pg::Executor& db);

  // Stores `sealed_secret` in place of the settings' own; an empty one keeps the stored secret.
  static Task<ServiceResult<WorkspaceOidcConfig>> upsert(pg::Executor& db, Uuid workspace_id,
                                                         const UpsertOidcConfig& settings,
                                                         std::string_view sealed_secret);

  static Task<ServiceResult<>> remove(pg::Executor& db, Uuid workspace_id);
};

}  // namespace velunda::services
