#include "platform/pg/pool.hpp"

#include <algorithm>
#include <list>
#include <mutex>

#include "platform/async/io.hpp"
#include "platform/async/runtime.hpp"
#include "platform/async/sync.hpp"
#include "platform/pg/session.hpp"

namespace velunda::pg {
namespace detail {
namespace {

using namespace std::chrono_literals;
using Clock = std::chrono::steady_clock;

constexpr auto upkeep_interval = 1s;
constexpr auto rollback_patience = 5s;

struct Pooled {
  std::unique_ptr<Session> session;
  Clock::time_point opened;
  Clock::time_point last_used;
};

struct Request;
using Waiter = std::shared_ptr<Request>;

}  // namespace

using LoanPtr = std::unique_ptr<Loan, GiveBack>;

struct Loan {
  std::shared_ptr<Lender> pool;
  Pooled pooled;  // no session while one is to be opened
};

namespace {

Session::IfAbandoned if_abandoned(Batch batch) {
  return batch == Batch::Committing ? Session::IfAbandoned::AwaitAnswer : Session::IfAbandoned::Unwind;
}

// A task that waits for a place. What it shares with whoever serves it is guarded by the pool's mutex.
struct Request {
  Request(std::vector<Statement> sent, Batch kind) : statements(std::move(sent)), batch(kind) {}

  enum class Stage {
    Waiting,  // in the queue
    Running,  // its statements are being sent for it
    Served,   // `loan` and `answers` are its own
    Left,     // gone; whatever it was given goes back to the pool
  };

  const std::vector<Statement> statements;  // sent by whoever frees a session; with none, it sends its own
  const Batch batch;

  Stage stage = Stage::Waiting;
  std::list<Waiter>::iterator place;
  LoanPtr loan;  // none when its statements ended the use of the session
  std::optional<Result<std::vector<Rows>>> answers;

  async::Signal served;
  async::Signal left;  // abandons the statements that are being sent for it
};

std::unexpected<Error> timed_out() {
  return std::unexpected(Error{"pool timed out while waiting for an open connection"});
}

}  // namespace

// A place is taken by each loan. Only the holder of a place opens a session, and only when none is idle or the pool
// is below its minimum; so there are never more sessions than places. While tasks wait, a place that frees passes to
// the first of them, so the queue is empty whenever a place is free.
struct Lender : std::enable_shared_from_this<Lender> {
  Lender(ConnectOptions target, const PoolOptions& chosen) : server(std::move(target)), options(chosen) {}

  bool too_old(const Pooled& pooled, Clock::time_point now) const {
    return now - pooled.opened >= options.max_lifetime;
  }

  // A place, with an idle session if there is one that works. When no place is free, `waiter` queues for one.
  LoanPtr lend(const async::Loop& loop, const Waiter& waiter = nullptr) {
    {
      const std::scoped_lock lock(mutex);
      if (lent == options.max_connections) {
        if (waiter) waiter->place = queue.insert(queue.end(), waiter);
        return nullptr;
      }
      ++lent;
    }
    LoanPtr loan(new Loan{shared_from_this(), {}});
    for (auto pooled = take_idle(loop); pooled.session; pooled = take_idle(loop)) {
      if (!too_old(pooled, Clock::now()) && !pooled.session->closed_by_server()) {
        loan->pooled = std::move(pooled);
        break;
      }
    }
    return loan;
  }

  // A place to open a session in, while the pool is below its minimum.
  LoanPtr make_room() {
    {
      const std::scoped_lock lock(mutex);
      if (lent == options.max_connections || idle.size() + lent >= options.min_connections) return nullptr;
      ++lent;
    }
    return LoanPtr(new Loan{shared_from_this(), {}});
  }

  // The session used last on that loop, whose socket the loop still watches, or else the one used last.
  Pooled take_idle(const async::Loop& loop) {
    const std::scoped_lock lock(mutex);
    if (idle.empty()) return {};
    auto chosen = std::find_if(idle.rbegin(), idle.rend(), [&](Pooled& each) { return each.session->loop() == loop; });
    if (chosen == idle.rend()) chosen = idle.rbegin();
    auto pooled = std::move(*chosen);
    idle.erase(std::next(chosen).base());
    return pooled;
  }

  // Hands a session that has been undone, or a place whose session is broken, to the first waiter, or else back.
  static void pass_on(std::unique_ptr<Loan> loan) {
    auto& pool = *loan->pool;
    auto& pooled = loan->pooled;
    const auto now = Clock::now();
    pooled.last_used = now;
    if (pooled.session && (pooled.session->state() != Session::State::Idle || pool.too_old(pooled, now))) pooled = {};

    Waiter next;
    bool send = false;
    {
      const std::scoped_lock lock(pool.mutex);
      if (pool.queue.empty()) {
        --pool.lent;
        if (pooled.session) pool.idle.push_back(std::move(pooled));
        return;  // the loan, and with it its hold on the pool, ends after the lock
      }
      next = std::move(pool.queue.front());
      pool.queue.pop_front();
      send = pooled.session && !next->statements.empty();
      next->stage = send ? Request::Stage::Running : Request::Stage::Served;
      if (!send) next->loan.reset(loan.release());
    }
    if (send) {
      const auto loop = pooled.session->loop();
      async::spawn(loop, send_for(std::move(next), LoanPtr(loan.release())));
    } else {
      next->served.notify();
    }
  }

  // Runs a waiter's statements on the loop that watches the session, so that they leave as soon as it frees.
  static Task<> send_for(Waiter request, LoanPtr loan) {
    if (request->batch == Batch::Committing) co_return co_await send_transactions(std::move(request), std::move(loan));
    const auto pool = loan->pool;
    if (pool->stage_of(*request) == Request::Stage::Left) co_return;
    auto& session = *loan->pooled.session;
    std::optional<Result<std::vector<Rows>>> answers;
    co_await async::race(async::detail::store(session.run(request->statements), answers), request->left.wait());
    // Ending the use first serves the next waiter before this one wakes.
    if (request->batch != Batch::Opening) loan.reset();
    {
      const std::scoped_lock lock(pool->mutex);
      if (request->stage == Request::Stage::Left) co_return;
      request->stage = Request::Stage::Served;
      request->answers = std::move(answers);
      request->loan = std::move(loan);
    }
    request->served.notify();
  }

  // Whole transactions go one behind the other, so that the server finds the next as soon as it has answered one.
  // One that fails inside its transaction leaves it aborted, which refuses the next one's BEGIN: that one goes again
  // after a rollback.
  static Task<> send_transactions(Waiter request, LoanPtr loan) {
    const auto loop = co_await asio::this_coro::executor;
    auto& pool = *loan->pool;
    auto& session = *loan->pooled.session;
    if (auto sent = session.send_behind(loop, request->statements); !sent) {
      pool.deliver(*request, std::unexpected(std::move(sent).error()));
      co_return;
    }
    for (Waiter next; request; request = std::move(next)) {
      next = pool.take_follower(loan->pooled);
      if (next) {
        if (auto sent = session.send_behind(loop, next->statements); !sent)
          pool.deliver(*std::exchange(next, {}), std::unexpected(std::move(sent).error()));
      }
      auto answers = co_await session.answer(Session::IfAbandoned::AwaitAnswer);
      if (!answers && next) {
        auto refused = co_await session.answer(Session::IfAbandoned::AwaitAnswer);
        if (refused || refused.error().sqlstate != "25P02") {
          pool.deliver(*std::exchange(next, {}), std::move(refused));
        } else if (auto resent = co_await send_again(session, loop, *next); !resent) {
          pool.deliver(*std::exchange(next, {}), std::unexpected(std::move(resent).error()));
        }
      }
      pool.deliver(*request, std::move(answers));
    }
  }

  // Once the transaction whose failure refused it has been rolled back.
  static Task<Result<>> send_again(Session& session, const async::Loop& loop, const Request& request) {
    TRY(co_await session.run_script("ROLLBACK"));
    co_return session.send_behind(loop, request.statements);
  }

  // Hands a waiter the answers to the statements that were sent for it, unless it has left.
  void deliver(Request& request, Result<std::vector<Rows>> answers) {
    {
      const std::scoped_lock lock(mutex);
      if (request.stage == Request::Stage::Left) return;
      request.stage = Request::Stage::Served;
      request.answers = std::move(answers);
    }
    request.served.notify();
  }

  // The first waiter, if it brings a whole transaction to send behind the one in flight on that session.
  Waiter take_follower(const Pooled& pooled) {
    const std::scoped_lock lock(mutex);
    if (queue.empty() || too_old(pooled, Clock::now())) return nullptr;
    const auto& first = queue.front();
    if (first->batch != Batch::Committing || !Session::sendable(first->statements)) return nullptr;
    auto next = std::move(queue.front());
    queue.pop_front();
    next->stage = Request::Stage::Running;
    return next;
  }

  Request::Stage stage_of(const Request& request) {
    const std::scoped_lock lock(mutex);
    return request.stage;
  }

  // Leaves the queue if it is still in it.
  bool leave_waiting(Request& request) {
    const std::scoped_lock lock(mutex);
    if (request.stage != Request::Stage::Waiting) return false;
    queue.erase(request.place);
    request.stage = Request::Stage::Left;
    return true;
  }

  // Leaves at any stage, and gives back what it was handed (after the lock).
  LoanPtr leave(Request& request) {
    const std::scoped_lock lock(mutex);
    if (request.stage == Request::Stage::Waiting) queue.erase(request.place);
    request.stage = Request::Stage::Left;
    return std::move(request.loan);
  }

  void close_expired() {
    const auto now = Clock::now();
    std::vector<Pooled> expired;  // closed after the lock is released
    const std::scoped_lock lock(mutex);
    for (auto& pooled : idle) {
      const bool spare = idle.size() + lent - expired.size() > options.min_connections;
      const bool unused = now - pooled.last_used >= options.idle_timeout;
      if ((spare && unused) || too_old(pooled, now) || pooled.session->closed_by_server())
        expired.push_back(std::move(pooled));
    }
    std::erase_if(idle, [](const Pooled& pooled) { return !pooled.session; });
  }

  const ConnectOptions server;
  const PoolOptions options;

  std::mutex mutex;
  std::vector<Pooled> idle;  // the one used last is at the back
  std::size_t lent = 0;
  std::list<Waiter> queue;
};

namespace {

Task<> clean_up(LoanPtr loan) {
  auto& session = *loan->pooled.session;
  if (session.state() == Session::State::Busy)
    co_await session.cancel();
  else
    co_await async::with_timeout(rollback_patience, session.run_script("ROLLBACK"));
  if (session.state() != Session::State::Idle) session.mark_broken();
}

Task<Result<>> connect(Loan& loan) {
  auto session = TRY(co_await Session::connect(loan.pool->server));
  loan.pooled = {.session = std::move(session), .opened = Clock::now()};
  co_return Result<>();
}

// Opens a session in the loan's place, if it has none, before the deadline.
Task<Result<>> fill(Loan& loan, Clock::time_point deadline) {
  if (loan.pooled.session) co_return Result<>();
  auto connected = co_await async::with_timeout(deadline - Clock::now(), connect(loan));
  if (!connected) co_return timed_out();
  co_return std::move(*connected);
}

// Until it is served; or, when the deadline passes while it still waits in the queue, it leaves and gives false.
Task<bool> await_service(Lender& pool, Request& request, Clock::time_point deadline) {
  for (;;) {
    switch (pool.stage_of(request)) {
      case Request::Stage::Served: co_return true;
      case Request::Stage::Running: co_await request.served.wait(); break;  // sent in time: answered regardless
      default:
        if (!co_await async::with_timeout(deadline - Clock::now(), request.served.wait()) &&
            pool.leave_waiting(request))
          co_return false;
    }
  }
}

Task<> await_answer(Lender& pool, Request& request) {
  while (pool.stage_of(request) != Request::Stage::Served) co_await request.served.wait();
}

// Abandoned, the waiter leaves and gives back what it was handed, which abandons statements sent for it; but a commit
// that has gone out is awaited, and its caller unwinds at its next wait.
Task<Result<>> await_turn(Lender& pool, const Waiter& request, Clock::time_point deadline) {
  struct Leaving {
    ~Leaving() {
      if (stays) return;
      const auto handed_over = pool.leave(request);
      request.left.notify();
    }
    Lender& pool;
    Request& request;
    bool stays = false;
  } leaving{pool, *request};

  try {
    const bool served = co_await await_service(pool, *request, deadline);
    leaving.stays = true;
    co_return served ? Result<>() : timed_out();
  } catch (const boost::system::system_error& interruption) {
    if (interruption.code() != asio::error::operation_aborted || request->batch != Batch::Committing ||
        pool.leave_waiting(*request))
      throw;
  }
  co_await asio::this_coro::throw_if_cancelled(false);
  const bool answered =
      co_await async::shielded(async::with_timeout(Session::answer_grace, await_answer(pool, *request)));
  co_await asio::this_coro::throw_if_cancelled(true);
  if (!answered) co_return std::unexpected(Session::unanswered());
  leaving.stays = true;
  co_return Result<>();
}

}  // namespace

void GiveBack::operator()(Loan* loan) const {
  std::unique_ptr<Loan> owned(loan);
  if (auto* const session = owned->pooled.session.get()) {
    const auto state = session->state();
    if (state != Session::State::Idle && state != Session::State::Broken)
      return async::spawn(session->loop(), clean_up(LoanPtr(owned.release())));
  }
  Lender::pass_on(std::move(owned));
}

Session* Lease::operator->() const { return loan_->pooled.session.get(); }

Task<Borrowed> borrow_running(std::shared_ptr<Lender> pool, std::vector<Statement> statements, Batch batch) {
  const auto loop = co_await asio::this_coro::executor;
  const auto deadline = Clock::now() + pool->options.acquire_timeout;
  const auto request = std::make_shared<Request>(std::move(statements), batch);
  auto loan = pool->lend(loop, request);
  if (!loan) {
    if (auto served = co_await await_turn(*pool, request, deadline); !served)
      co_return Borrowed{{}, std::unexpected(std::move(served).error())};
    loan = std::move(request->loan);
    if (request->answers) co_return Borrowed{Lease(std::move(loan)), std::move(*request->answers)};
  }
  if (auto opened = co_await fill(*loan, deadline); !opened)
    co_return Borrowed{{}, std::unexpected(std::move(opened).error())};
  if (request->statements.empty()) co_return Borrowed{Lease(std::move(loan)), std::vector<Rows>()};
  auto answers = co_await loan->pooled.session->run(request->statements, if_abandoned(batch));
  if (batch != Batch::Opening) loan.reset();
  co_return Borrowed{Lease(std::move(loan)), std::move(answers)};
}

namespace {

// Gives up at the first failure; the next round of upkeep tries again.
Task<> fill_to_minimum(const std::shared_ptr<Lender>& pool) {
  while (auto room = pool->make_room()) {
    co_await async::with_timeout(pool->options.acquire_timeout, connect(*room));
    if (!room->pooled.session) co_return;
  }
}

Task<> keep_up(std::weak_ptr<Lender> watched) {
  while (auto pool = watched.lock()) {
    pool->close_expired();
    co_await fill_to_minimum(pool);
    pool.reset();
    co_await async::sleep(upkeep_interval);
  }
}

}  // namespace
}  // namespace detail

Task<Result<Pool>> Pool::open(ConnectOptions server, PoolOptions options) {
  options.max_connections = std::max(options.max_connections, 1U);
  options.min_connections = std::min(options.min_connections, options.max_connections);
  Pool pool(std::make_shared<detail::Lender>(std::move(server), options));
  TRY(co_await pool.acquire());
  async::spawn(detail::keep_up(pool.lender_));
  co_return pool;
}

Task<Result<Connection>> Pool::acquire() const {
  auto borrowed = co_await detail::borrow_running(lender_, {}, detail::Batch::Opening);
  if (!borrowed.answers) co_return std::unexpected(std::move(borrowed.answers).error());
  co_return Connection(std::move(borrowed.lease));
}

Task<Result<Transaction>> Pool::begin() const {
  auto loan = lender_->lend(co_await asio::this_coro::executor);
  if (loan) TRY(co_await detail::fill(*loan, std::chrono::steady_clock::now() + lender_->options.acquire_timeout));
  co_return Transaction(lender_, detail::Lease(std::move(loan)));
}

Task<Result<Rows>> Pool::run(Statement statement) {
  std::vector<Statement> batch;
  batch.push_back(std::move(statement));
  auto answers = TRY((co_await detail::borrow_running(lender_, std::move(batch), detail::Batch::Whole)).answers);
  co_return std::move(answers.front());
}

Task<Result<>> Pool::run_script(std::string sql) {
  auto connection = TRY(co_await acquire());
  co_return co_await connection.execute_script(sql);
}

}  // namespace velunda::pg
