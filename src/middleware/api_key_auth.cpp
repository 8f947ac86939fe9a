/*
 * Admits a request by its x-api-key header. The key is checked against the admin database and the
 * context found for it goes into exchange.caller, from which the extractor in the header casts it
 * back, so the guard has to run before a handler that takes an ApiKeyContext.
 */
#include "middleware/api_key_auth.hpp"

#include "app_state.hpp"
#include "error.hpp"
#include "platform/log/log.hpp"

namespace velunda::middleware {
namespace {

// The outer Result tells of a failed look-up, the inner optional of a key that matched nothing;
// the guard answers them with 500 and 401.
Task<Result<std::optional<services::ApiKeyContext>>> look_up(pg::Pool& admin_db, std::string_view key) {
  auto connection = TRY(co_await admin_db.acquire() | or_fail("Failed to acquire DB connection"));
  co_return co_await services::ApiKeyService::validate_key(std::move(connection), key) |
      or_fail("API key validation error");
}

}  // namespace

Task<http::Admitted<>> require_api_key(http::Exchange& exchange) {
  const auto key = exchange.request.headers.get_ascii("x-api-key");
  if (!key) co_return http::refuse(error_response(401, "API key required"));

  const auto found = co_await look_up(state_of(exchange).admin_db, *key);
  if (!found) {
    log::error("{}", found.error());
    co_return http::refuse(error_response(500, "Internal server error"));
  }
  if (!*found) co_return http::refuse(error_response(401, "Invalid API key"));

  exchange.caller = **found;
  co_return ok;
}

}  // namespace velunda::middleware
