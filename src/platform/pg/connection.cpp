/*
 * Forwards statements and scripts to the leased session.
 */
#include "platform/pg/connection.hpp"

#include "platform/pg/session.hpp"

namespace velunda::pg {

void Connection::discard() { lease_->mark_broken(); }

Task<Result<Rows>> Connection::run(Statement statement) {
  auto answers = TRY(co_await lease_->run({&statement, 1}));
  // The batch held just this statement, so its rows are the front answer.
  co_return std::move(answers.front());
}

Task<Result<>> Connection::run_script(std::string sql) { co_return co_await lease_->run_script(sql); }

}  // namespace velunda::pg
