#pragma once

#include <chrono>
#include <cstdint>
#include <string>

namespace velunda::pg {

// Each is handed to the client library by itself, so none needs escaping.
struct ConnectOptions {
  std::string host;
  std::uint16_t port = 5432;
  std::string user;
  std::string password;
  std::string database;
};

struct PoolOptions {
  using Duration = std::chrono::steady_clock::duration;

  std::uint32_t max_connections = 10;                  // 0 counts as 1
  std::uint32_t min_connections = 1;                   // kept open even when idle
  Duration acquire_timeout = std::chrono::seconds(5);  // includes the time to connect
  Duration idle_timeout = std::chrono::minutes(10);
  Duration max_lifetime = std::chrono::minutes(30);
};

}  // namespace velunda::pg
