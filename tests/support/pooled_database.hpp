#pragma once

#include "platform/pg/pg.hpp"
#include "support/database.hpp"
#include "support/tasks.hpp"

namespace velunda::test {

// For tests that call code which takes a pool.
class PooledDatabase : public Database {
 public:
  using Database::Database;

  // The owner's.
  pg::ConnectOptions options() const {
    return {cluster().host, cluster().port, cluster().owner, cluster().password, name()};
  }

  pg::Pool open(const pg::PoolOptions& pool = {}) const { return value_of(pg::Pool::open(options(), pool)); }
};

}  // namespace velunda::test
