#include "platform/pg/pool.hpp"

#include <algorithm>
#include <mutex>

#include "platform/async/io.hpp"
#include "platform/async/runtime.hpp"
#include "platform/async/sync.hpp"
#include "platform/pg/session.hpp"

namespace velunda::pg {
namespace {

using namespace std::chrono_literals;
using Clock = std::chrono::steady_clock;
using Permit = async::Semaphore::Permit;
using detail::Lease;

constexpr auto upkeep_interval = 1s;
constexpr auto rollback_patience = 5s;

struct Pooled {
  std::unique_ptr<Session> session;
  Clock::time_point opened;
  Clock::time_point last_used;
};

}  // namespace

// Only the holder of a permit opens a session, and only when none is idle or the pool is below its minimum. So there
// are never more sessions than permits.
struct Pool::Shared {
  Shared(ConnectOptions target, const PoolOptions& chosen)
      : server(std::move(target)), options(chosen), permits(options.max_connections) {}

  bool too_old(const Pooled& pooled, Clock::time_point now) const {
    return now - pooled.opened >= options.max_lifetime;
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

  Pooled take_usable(const async::Loop& loop) {
    for (;;) {
      auto pooled = take_idle(loop);
      if (!pooled.session || !(too_old(pooled, Clock::now()) || pooled.session->closed_by_server())) return pooled;
    }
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

  bool below_minimum() {
    const std::scoped_lock lock(mutex);
    return idle.size() + lent < options.min_connections;
  }

  const ConnectOptions server;
  const PoolOptions options;
  async::Semaphore permits;

  std::mutex mutex;
  std::vector<Pooled> idle;  // the one used last is at the back
  std::size_t lent = 0;
};

// One of the pool's places, and the session that fills it.
struct Lease::Loan {
  Loan(std::shared_ptr<Pool::Shared> owner, Permit granted) : pool(std::move(owner)), permit(std::move(granted)) {
    const std::scoped_lock lock(pool->mutex);
    ++pool->lent;
  }

  ~Loan() {
    pooled.last_used = Clock::now();
    const bool reusable = pooled.session && pooled.session->state() == Session::State::Idle;
    const std::scoped_lock lock(pool->mutex);
    --pool->lent;
    if (reusable) pool->idle.push_back(std::move(pooled));
  }

  // In this order, so that a session is idle or closed before the next waiter wakes.
  std::shared_ptr<Pool::Shared> pool;
  Permit permit;
  Pooled pooled;
};

namespace {

using Loan = std::unique_ptr<Lease::Loan>;
using SharedPool = std::shared_ptr<Pool::Shared>;

Task<> clean_up(Loan loan) {
  auto& session = *loan->pooled.session;
  if (session.state() == Session::State::Busy)
    co_await session.cancel();
  else
    co_await async::with_timeout(rollback_patience, session.run_script("ROLLBACK"));
}

Loan lend(const SharedPool& pool, Permit permit, const async::Loop& loop) {
  auto loan = std::make_unique<Lease::Loan>(pool, std::move(permit));
  loan->pooled = pool->take_usable(loop);
  return loan;
}

Task<Result<>> connect(Lease::Loan& loan) {
  auto session = TRY(co_await Session::connect(loan.pool->server));
  loan.pooled = {.session = std::move(session), .opened = Clock::now()};
  co_return Result<>();
}

// Gets whichever of the place and the session is still missing.
Task<Result<>> complete(const SharedPool& pool, Loan& loan) {
  const auto loop = co_await asio::this_coro::executor;
  if (!loan) {
    auto permit = co_await pool->permits.acquire();
    loan = lend(pool, std::move(permit), loop);
  }
  co_return loan->pooled.session ? Result<>() : co_await connect(*loan);
}

// `Holder` is made from a lease.
template <class Holder>
Task<Result<Holder>> borrow(const SharedPool& pool) {
  const auto loop = co_await asio::this_coro::executor;
  Loan loan;
  if (auto permit = pool->permits.try_acquire()) loan = lend(pool, std::move(permit), loop);
  if (!loan || !loan->pooled.session) {
    auto completed = co_await async::with_timeout(pool->options.acquire_timeout, complete(pool, loan));
    if (!completed) co_return std::unexpected(Error{"pool timed out while waiting for an open connection"});
    TRY(std::move(*completed));
  }
  co_return Holder(Lease(std::move(loan)));
}

// Gives up at the first failure; the next round of upkeep tries again.
Task<> fill_to_minimum(const SharedPool& pool) {
  while (pool->below_minimum()) {
    auto permit = pool->permits.try_acquire();
    if (!permit) co_return;
    Lease::Loan loan(pool, std::move(permit));
    co_await async::with_timeout(pool->options.acquire_timeout, connect(loan));
    if (!loan.pooled.session) co_return;
  }
}

Task<> keep_up(std::weak_ptr<Pool::Shared> watched) {
  while (auto pool = watched.lock()) {
    pool->close_expired();
    co_await fill_to_minimum(pool);
    pool.reset();
    co_await async::sleep(upkeep_interval);
  }
}

}  // namespace

Lease::Lease(std::unique_ptr<Loan> loan) : loan_(loan.release()) {}

Session* Lease::operator->() const { return loan_->pooled.session.get(); }

void Lease::GiveBack::operator()(Loan* loan) const {
  std::unique_ptr<Loan> owned(loan);
  auto& session = *owned->pooled.session;
  const auto state = session.state();
  if (state != Session::State::Idle && state != Session::State::Broken)
    async::spawn(session.loop(), clean_up(std::move(owned)));
}

Task<Result<Pool>> Pool::open(ConnectOptions server, PoolOptions options) {
  options.max_connections = std::max(options.max_connections, 1U);
  options.min_connections = std::min(options.min_connections, options.max_connections);
  Pool pool(std::make_shared<Shared>(std::move(server), options));
  TRY(co_await pool.acquire());
  async::spawn(keep_up(pool.shared_));
  co_return pool;
}

Task<Result<Connection>> Pool::acquire() const { return borrow<Connection>(shared_); }

Task<Result<Transaction>> Pool::begin() const { return borrow<Transaction>(shared_); }

Task<Result<Rows>> Pool::run(Statement statement) {
  const auto lease = TRY(co_await borrow<Lease>(shared_));
  auto answers = TRY(co_await lease->run({&statement, 1}));
  co_return std::move(answers.front());
}

Task<Result<>> Pool::run_script(std::string sql) {
  const auto lease = TRY(co_await borrow<Lease>(shared_));
  co_return co_await lease->run_script(sql);
}

}  // namespace velunda::pg
