#pragma once

#include <type_traits>
#include <vector>

#include "platform/pg/connection.hpp"

namespace velunda::pg {

// Holds one connection until it ends. Leaving its scope without `commit` rolls it back at once, in the background.
// After a statement has failed outside `attempt`, every later one fails, and so does `commit`.
class Transaction final : public Executor {
 public:
  // BEGIN travels with the first statement. Without a lease, that statement borrows the connection from `lender`.
  Transaction(std::shared_ptr<detail::Lender> lender, detail::Lease lease);

  // Queues a statement to travel with the next one, or with the commit. If it fails, so does that.
  template <class... Args>
  void defer(std::string_view sql, const Args&... args) {
    queue_.emplace_back(sql, args...);
  }

  // Runs `work`, which gives a task of any Result, under a savepoint: if it fails, what it did is undone and the
  // transaction goes on. Costs no round trip.
  //
  //   const auto recorded = co_await tx.attempt([&] { return tx.execute("INSERT ...", id); });
  template <class Work>
  std::invoke_result_t<Work&> attempt(Work work) {
    const auto savepoint = set_savepoint();
    auto result = co_await work();
    leave_savepoint(savepoint, result.has_value());
    co_return result;
  }

  // Makes the work durable and frees the connection. A commit that has been sent is not abandoned (unless the server
  // stays silent for some seconds more), and its caller runs on to its next `co_await`: what must follow a commit,
  // such as invalidating a cache, belongs right behind it.
  Task<Result<>> commit();

  // Sends the commit along with the next statement, which saves a round trip. It commits whenever that statement
  // succeeds on the server, whatever rows it finds.
  //
  //   auto tags = TRY(co_await tx.committing().fetch_all<Tag>("SELECT ...", workspace_id));
  Executor& committing() {
    committing_ = true;
    return *this;
  }

  Task<Result<>> rollback();

 private:
  struct Savepoint {
    std::string name;
    std::size_t position;  // among all the statements of the transaction
  };

  Task<Result<Rows>> run(Statement statement) override;
  Task<Result<>> run_script(std::string sql) override;
  Task<Result<std::vector<Rows>>> send_queue();
  Task<Result<std::vector<Rows>>> send_queue_and_commit();
  Task<Result<std::vector<Rows>>> send(detail::Batch batch);
  std::vector<Statement> take_queue();
  bool ended() const { return !lease_ && !lender_; }

  Savepoint set_savepoint();
  void leave_savepoint(const Savepoint& savepoint, bool keep);

  std::shared_ptr<detail::Lender> lender_;  // until the first statement has borrowed a connection
  detail::Lease lease_;
  std::vector<Statement> queue_;
  std::size_t sent_ = 0;
  int savepoints_ = 0;
  bool committing_ = false;
};

}  // namespace velunda::pg
