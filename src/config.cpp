/*
 * Builds the database settings from environment variables and opens pools with them. `load` yields
 * two sets of credentials for one database, and each can be passed to `create_db_pool` along with
 * the options.
 */
#include "config.hpp"

#include <algorithm>

#include "platform/env.hpp"
#include "platform/text/number.hpp"

namespace velunda::config {

Result<AppConfig> load() {
  // A port that does not parse as 16 bits ends the load with an error; 5434 stands in only for a
  // missing one.
  const auto port = TRY_SYNC(text::parse_int<std::uint16_t>(env::get_or("DB_PORT", "5434")));
  const auto password = env::get("DB_PASSWORD");
  if (!password) return fail("DB_PASSWORD must be set");

  const DatabaseConfig owner{
      .host = env::get_or("DB_HOST", "localhost"),
      .port = port,
      .user = env::get_or("DB_USER", "postgres"),
      .password = *password,
      .name = env::get_or("DB_NAME", "velunda"),
  };
  // User and password fall back separately, so with neither variable set both configurations are
  // equal.
  auto application = owner;
  application.user = env::get_or("DB_APP_USER", owner.user);
  application.password = env::get_or("DB_APP_PASSWORD", owner.password);
  return AppConfig{owner, application};
}

pg::PoolOptions pool_options() {
  const auto seconds = [](const char* name, std::uint64_t fallback) {
    return async::seconds(env::number_or(name, fallback));
  };
  // At least one connection is allowed, since a pool of 0 could never serve a query.
  return {
      .max_connections = std::max(1U, env::number_or<std::uint32_t>("DB_MAX_CONNECTIONS", 10)),
      .min_connections = env::number_or<std::uint32_t>("DB_MIN_CONNECTIONS", 1),
      .acquire_timeout = seconds("DB_ACQUIRE_TIMEOUT_SECS", 5),
      .idle_timeout = seconds("DB_IDLE_TIMEOUT_SECS", 600),
      .max_lifetime = seconds("DB_MAX_LIFETIME_SECS", 1800),
  };
}

Task<pg::Result<pg::Pool>> create_db_pool(const DatabaseConfig& database, pg::PoolOptions options) {
  return pg::Pool::open(database.connect_options(), options);
}

}  // namespace velunda::config
