#pragma once

#include <memory>

#include "platform/pg/executor.hpp"

namespace velunda::pg {

class Session;

namespace detail {

struct Lender;  // the state that all copies of a pool share
struct Loan;    // a place in a pool, and the session that fills it

// Passes the session to the next waiter, or back to the pool, once whatever it was doing has been undone.
struct GiveBack {
  void operator()(Loan* loan) const;
};

// A session on loan from a pool. It goes back when the lease ends.
class Lease {
 public:
  Lease() = default;
  explicit Lease(std::unique_ptr<Loan, GiveBack> loan) : loan_(std::move(loan)) {}

  explicit operator bool() const { return loan_ != nullptr; }
  Session* operator->() const;
  void end() { loan_.reset(); }

 private:
  std::unique_ptr<Loan, GiveBack> loan_;
};

// How a batch of statements leaves the session that it is sent on.
enum class Batch {
  Opening,     // in a transaction that goes on; abandoning the caller cancels it
  Whole,       // committed by itself; abandoning the caller cancels it
  Committing,  // ends with COMMIT: once sent, its caller gets the answer even when abandoned meanwhile
};

// What the first batch on a borrowed session brought back.
struct Borrowed {
  Lease lease;  // none once the batch has ended the use of the session, or when no session came
  Result<std::vector<Rows>> answers;
};

// Borrows a session for `statements` and runs them on it. When the caller has to wait, whoever frees a session sends
// them at once, so that no session idles while its next user wakes up.
Task<Borrowed> borrow_running(std::shared_ptr<Lender> lender, std::vector<Statement> statements, Batch batch);

}  // namespace detail

// One connection, borrowed from a pool until the end of the scope. A transaction left open on it is rolled back.
class Connection final : public Executor {
 public:
  explicit Connection(detail::Lease lease) : lease_(std::move(lease)) {}

  // Keeps the connection from serving again: it is closed instead, which ends its locks and settings.
  void discard();

 private:
  Task<Result<Rows>> run(Statement statement) override;
  Task<Result<>> run_script(std::string sql) override;

  detail::Lease lease_;
};

}  // namespace velunda::pg
