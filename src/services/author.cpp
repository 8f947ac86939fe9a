/*
 * Looks up an account's email to pair it with the id, passing a failed query on to the caller.
 */
#include "services/author.hpp"

#include "platform/pg/pg.hpp"

namespace velunda::services {

Task<pg::Result<Author>> Author::find(pg::Executor& db, Uuid account_id) {
  auto email = TRY(co_await db.fetch_one<std::string>("SELECT email FROM account WHERE id = $1", account_id));
  co_return Author{account_id, std::move(email)};
}

}  // namespace velunda::services
