#pragma once

#include "platform/pg/pg.hpp"

namespace velunda::config {

struct DatabaseConfig {
  std::string host;
  std::uint16_t port;
  std::string user;
  std::string password;
  std::string name;

  pg::ConnectOptions connect_options() const { return {host, port, user, password, name}; }
};

// The two differ in their credentials only.
struct AppConfig {
  DatabaseConfig database;
  DatabaseConfig app_database;
};

// Reads the environment.
Result<AppConfig> load();

// The pool settings of the environment.
pg::PoolOptions pool_options();

// Succeeds once a connection has been opened.
Task<pg::Result<pg::Pool>> create_db_pool(const DatabaseConfig& database, pg::PoolOptions options = pool_options());

}  // namespace velunda::config
