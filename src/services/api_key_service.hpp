#pragma once

#include <optional>
#include <string>
#include <string_view>

#include "platform/pg/pg.hpp"
#include "platform/uuid.hpp"

namespace velunda::services {

// On whose behalf a request with an API key acts.
struct ApiKeyContext {
  Uuid key_id;
  Uuid workspace_id;
  Uuid created_by;
};

// A key is "vlu_" and 32 hexadecimal digits. Only its first 8 characters and its bcrypt hash are stored.
struct ApiKeyService {
  struct Issued {
    Uuid id;
    std::string key;
  };

  static Task<Result<Issued>> create_key(pg::Executor& db, Uuid workspace_id, Uuid created_by, std::string_view label);

  // Takes a connection of the owner pool, and gives it back before the slow comparison.
  static Task<Result<std::optional<ApiKeyContext>>> validate_key(pg::Connection connection, std::string_view key);
};

}  // namespace velunda::services
