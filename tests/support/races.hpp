#pragma once

#include <array>
#include <functional>
#include <future>
#include <string>

#include "support/database.hpp"
#include "support/reply.hpp"

namespace velunda::test {

// Makes two requests overlap: `lock_sql` holds them up until both are waiting in the database.
inline std::array<Reply, 2> overlap(Database& db, const std::string& lock_sql, const std::function<Reply()>& first,
                                    const std::function<Reply()>& second) {
  auto holder = db.connect();
  holder.exec("BEGIN; " + lock_sql);
  auto first_reply = std::async(std::launch::async, first);
  eventually([&] { return db.blocked() == 1; });
  auto second_reply = std::async(std::launch::async, second);
  eventually([&] { return db.blocked() == 2; });
  holder.exec("COMMIT");
  return {first_reply.get(), second_reply.get()};
}

}  // namespace velunda::test
