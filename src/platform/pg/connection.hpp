#pragma once

#include <memory>

#include "platform/pg/executor.hpp"

namespace velunda::pg {

class Session;

namespace detail {

// A session on loan from a pool. It goes back when the lease ends, once whatever it was doing has been undone.
class Lease {
 public:
  struct Loan;

  explicit Lease(std::unique_ptr<Loan> loan);

  explicit operator bool() const { return loan_ != nullptr; }
  Session* operator->() const;
  void end() { loan_.reset(); }

 private:
  struct GiveBack {
    void operator()(Loan* loan) const;
  };

  std::unique_ptr<Loan, GiveBack> loan_;
};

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
