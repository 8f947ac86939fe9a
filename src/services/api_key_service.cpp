/*
 * Issues API keys and checks the ones presented. The clear prefix stored with a key narrows the
 * search to a few rows, and bcrypt then decides among them, because a salted hash cannot be looked
 * up directly. The full key is returned once, from create_key, and cannot be read back from the
 * table.
 */
#include "services/api_key_service.hpp"

#include "platform/crypto/password.hpp"
#include "platform/crypto/random.hpp"
#include "platform/text/encoding.hpp"

namespace velunda::services {
namespace {

// Covers "vlu_" and 4 hexadecimal digits, so there are 65536 prefixes and two keys may share one.
// Keys already stored are found by this length, so changing it would stop them from matching.
constexpr std::size_t prefix_length = 8;

struct StoredKey {
  Uuid id;
  std::string key_hash;
  Uuid workspace_id;
  Uuid created_by;
};
VELUNDA_RECORD(StoredKey, SnakeCase, id, key_hash, workspace_id, created_by);

Task<pg::Result<std::vector<StoredKey>>> keys_with_prefix(pg::Connection connection, std::string_view prefix) {
  co_return co_await connection.fetch_all<StoredKey>(R"(SELECT id, key_hash, workspace_id, created_by
               FROM api_keys
               WHERE key_prefix = $1 AND revoked_at IS NULL)",
                                                     prefix);
}

}  // namespace

Task<Result<ApiKeyService::Issued>> ApiKeyService::create_key(pg::Executor& db, Uuid workspace_id, Uuid created_by,
                                                              std::string_view label) {
  const auto key = "vlu_" + text::hex_encode(crypto::random_bytes(16));
  const auto hash = TRY(co_await crypto::bcrypt_hash(key) | or_fail("Hash error"));
  const auto id = TRY(co_await db.fetch_one<Uuid>(
                          R"(INSERT INTO api_keys (key_hash, key_prefix, workspace_id, created_by, label)
                             VALUES ($1, $2, $3, $4, $5) RETURNING id)",
                          hash, key.substr(0, prefix_length), workspace_id, created_by, label) |
                      or_fail("DB error"));
  co_return Issued{id, key};
}

Task<Result<std::optional<ApiKeyContext>>> ApiKeyService::validate_key(pg::Connection connection,
                                                                       std::string_view key) {
  // A shorter key could not fill the prefix, so it is refused without a query.
  if (key.size() < prefix_length) co_return std::nullopt;

  const auto candidates =
      TRY(co_await keys_with_prefix(std::move(connection), key.substr(0, prefix_length)) | or_fail("DB error"));
  for (const auto& stored : candidates) {
    const auto matches = co_await crypto::bcrypt_verify(std::string(key), stored.key_hash);
    // A comparison that fails with an error counts as no match, and the search goes on.
    if (matches.value_or(false)) co_return ApiKeyContext{stored.id, stored.workspace_id, stored.created_by};
  }
  co_return std::nullopt;
}

}  // namespace velunda::services
