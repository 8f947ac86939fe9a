/*
 * Collects statements in a queue and sends them together, to save round trips. BEGIN is queued at
 * construction and travels with the first batch, which also borrows a connection if none was
 * given; COMMIT is appended to the last one. sent_ counts what has left the queue, so that a
 * savepoint's position tells whether the server can know of it.
 */
#include "platform/pg/transaction.hpp"

#include "platform/pg/session.hpp"

namespace velunda::pg {
namespace {

std::unexpected<Error> ended_error() { return std::unexpected(Error{"the transaction has ended"}); }

}  // namespace

Transaction::Transaction(std::shared_ptr<detail::Lender> lender, detail::Lease lease)
    : lender_(lease ? nullptr : std::move(lender)), lease_(std::move(lease)) {
  queue_.reserve(4);
  defer("BEGIN");
}

Task<Result<Rows>> Transaction::run(Statement statement) {
  // Deferred statements come first: with only BEGIN queued the index is 1, and answers[1] belongs
  // to this statement.
  const auto index = queue_.size();
  queue_.push_back(std::move(statement));
  auto answers = TRY(co_await (committing_ ? send_queue_and_commit() : send_queue()));
  co_return std::move(answers[index]);
}

Task<Result<>> Transaction::run_script(std::string sql) {
  if (ended()) co_return ended_error();
  if (!queue_.empty()) TRY(co_await send_queue());
  if (!lease_) co_return ended_error();
  TRY(co_await lease_->run_script(sql));
  co_return committing_ ? co_await commit() : Result<>();
}

Task<Result<>> Transaction::commit() {
  TRY(co_await send_queue_and_commit());
  co_return Result<>();
}

Task<Result<>> Transaction::rollback() {
  lender_.reset();
  const auto lease = std::move(lease_);
  // If nothing was sent, the server has seen no BEGIN and there is nothing to undo.
  if (lease && sent_ > 0) TRY(co_await lease->run_script("ROLLBACK"));
  co_return Result<>();
}

std::vector<Statement> Transaction::take_queue() {
  sent_ += queue_.size();
  return std::exchange(queue_, {});
}

// The first batch borrows the connection; how it leaves the connection decides who gives it back.
Task<Result<std::vector<Rows>>> Transaction::send(detail::Batch batch) {
  auto borrowed = co_await detail::borrow_running(std::exchange(lender_, nullptr), take_queue(), batch);
  lease_ = std::move(borrowed.lease);
  co_return std::move(borrowed.answers);
}

Task<Result<std::vector<Rows>>> Transaction::send_queue() {
  if (ended()) co_return ended_error();
  auto answers = lease_ ? co_await lease_->run(take_queue()) : co_await send(detail::Batch::Opening);
  // Had BEGIN itself failed, further statements would each commit by themselves.
  if (!answers && lease_ && lease_->state() == Session::State::Idle) lease_.end();
  co_return answers;
}

Task<Result<std::vector<Rows>>> Transaction::send_queue_and_commit() {
  if (ended()) co_return ended_error();
  defer("COMMIT");
  Result<std::vector<Rows>> answers;
  if (lease_) {
    // Held locally, so the connection is let go when this coroutine ends, whatever the answer.
    const auto lease = std::move(lease_);
    answers = co_await lease->run(take_queue(), Session::IfAbandoned::AwaitAnswer);
  } else {
    answers = co_await send(detail::Batch::Committing);
    lease_.end();
  }
  if (!answers) co_return answers;
  // The server does not treat COMMIT in a failed transaction as an error; it rolls back and
  // answers with the tag ROLLBACK.
  if (answers->back().command_tag() != "COMMIT")
    co_return std::unexpected(Error{"the transaction was rolled back, because one of its statements had failed"});
  co_return answers;
}

Transaction::Savepoint Transaction::set_savepoint() {
  Savepoint savepoint{fmt::format("SAVEPOINT attempt_{}", ++savepoints_), sent_ + queue_.size()};
  defer(savepoint.name);
  return savepoint;
}

void Transaction::leave_savepoint(const Savepoint& savepoint, bool keep) {
  if (ended()) return;
  if (savepoint.position >= sent_ && !keep) {
    // The savepoint is still queued, so it and all after it vanish unsent. With sent_ at 3 and
    // position 4, erasing starts at index 1.
    queue_.erase(queue_.begin() + static_cast<std::ptrdiff_t>(savepoint.position - sent_), queue_.end());
    return;
  }
  if (!keep) {
    // What is still queued came after the savepoint, so it is undone by never being sent.
    queue_.clear();
    defer("ROLLBACK TO " + savepoint.name);
  }
  defer("RELEASE " + savepoint.name);
}

}  // namespace velunda::pg
