#pragma once

#include <memory>

#include "platform/pg/connection.hpp"
#include "platform/pg/options.hpp"
#include "platform/pg/transaction.hpp"

namespace velunda::pg {

// A handle on a bounded set of connections that all loops share; every copy refers to the same set. Waiters are
// served in order. A statement run on the pool borrows a connection and commits by itself.
//
// Never wait for a second connection while holding one: enough such tasks starve each other.
class Pool final : public Executor {
 public:
  // Succeeds once one connection has been opened.
  static Task<Result<Pool>> open(ConnectOptions server, PoolOptions options = {});

  Task<Result<Connection>> acquire() const;

  // Takes a connection if one is free at once. Otherwise the transaction's first statements wait for one, and are
  // sent by whoever frees it: a pool time-out then fails those statements. If they commit, they may instead be sent
  // behind a transaction in flight on a connection; like any statement that has gone out, they then wait for it.
  Task<Result<Transaction>> begin() const;

 private:
  explicit Pool(std::shared_ptr<detail::Lender> lender) : lender_(std::move(lender)) {}

  Task<Result<Rows>> run(Statement statement) override;
  Task<Result<>> run_script(std::string sql) override;

  std::shared_ptr<detail::Lender> lender_;
};

}  // namespace velunda::pg
