#pragma once

#include <cstdint>
#include <span>
#include <string>
#include <string_view>

#include "platform/async/task.hpp"
#include "platform/pg/fwd.hpp"

namespace velunda {

struct Migration {
  std::int64_t version;
  std::string description;
  std::string_view sql;
};

struct MigrationError {
  enum Stage { Bootstrap, Migration };

  Stage stage;
  std::string message;  // complete, with the database's own words
};

// Those built into the program, in ascending order of version.
std::span<const Migration> embedded_migrations();

// Applies the migrations that the database has not recorded, each in a transaction of its own, while other starters
// wait. A database from before migrations were tracked is first recorded as having had them all.
Task<Result<void, MigrationError>> run_migrations(pg::Pool& owner,
                                                  std::span<const Migration> migrations = embedded_migrations());

}  // namespace velunda
