#include "platform/async/task.hpp"

#include <algorithm>
#include <exception>

#include <boost/asio/bind_cancellation_slot.hpp>
#include <boost/asio/co_spawn.hpp>
#include <boost/asio/deferred.hpp>

#include "platform/async/io.hpp"

namespace velunda::async {
namespace {

// A task that runs beside its parent on the same loop. The parent must see it end before leaving the scope.
class Child {
 public:
  // `alarm` is cancelled when the child ends, which wakes a parent that waits on it.
  Child(Timer& alarm, Task<> task) {
    asio::co_spawn(alarm.get_executor(), std::move(task),
                   asio::bind_cancellation_slot(cancel_.slot(), [this, &alarm](std::exception_ptr failure) {
                     running_ = false;
                     if (!abandoned_) failure_ = std::move(failure);
                     alarm.cancel();
                   }));
  }

  bool running() const { return running_; }

  void abandon() {
    if (!running_) return;
    abandoned_ = true;
    cancel_.emit(asio::cancellation_type::terminal);
  }

  void rethrow() const {
    if (failure_) std::rethrow_exception(failure_);
  }

 private:
  asio::cancellation_signal cancel_;
  std::exception_ptr failure_;
  bool running_ = true;
  bool abandoned_ = false;
};

}  // namespace

Duration seconds(std::uint64_t count) {
  constexpr std::uint64_t century = 100ULL * 365 * 24 * 3600;
  return std::chrono::seconds(std::min(count, century));
}

Task<> checkpoint() { co_return; }  // awaiting any task is the check

Task<> sleep(Duration duration) {
  Timer timer(co_await asio::this_coro::executor, duration);
  co_await timer.async_wait(with_error);
  co_await checkpoint();
}

Task<bool> detail::finishes_within(Duration limit, Task<> task) {
  Timer alarm(co_await asio::this_coro::executor, limit);
  Child child(alarm, std::move(task));
  if (child.running()) co_await alarm.async_wait(with_error);
  if (!child.running()) {
    child.rethrow();
    co_return true;
  }

  // Either the time is up or this task was itself abandoned; the child has to unwind first in both cases.
  child.abandon();
  alarm.expires_at(Timer::time_point::max());
  co_await asio::this_coro::throw_if_cancelled(false);
  while (child.running()) co_await alarm.async_wait(with_error);
  co_await asio::this_coro::throw_if_cancelled(true);
  co_await checkpoint();
  co_return false;
}

Task<> race(Task<> first, Task<> second) {
  Timer alarm(co_await asio::this_coro::executor, Timer::time_point::max());
  Child one(alarm, std::move(first));
  Child other(alarm, std::move(second));
  if (one.running() && other.running()) co_await alarm.async_wait(with_error);

  one.abandon();
  other.abandon();
  co_await asio::this_coro::throw_if_cancelled(false);
  while (one.running() || other.running()) co_await alarm.async_wait(with_error);
  co_await asio::this_coro::throw_if_cancelled(true);
  one.rethrow();
  other.rethrow();
  co_await checkpoint();
}

Task<> shielded(Task<> task) {
  const auto loop = co_await asio::this_coro::executor;
  co_await asio::co_spawn(loop, std::move(task), asio::bind_cancellation_slot(asio::cancellation_slot(), use_task));
}

}  // namespace velunda::async
