/*
 * Suspends tasks until they are signalled, and builds on that a semaphore with a first-come queue.
 * A Signal without a waiter remembers one notification for the next wait. A Semaphore::Waiter
 * stands in the queue with a Signal of its own, and release() grants it the permit.
 */
#include "platform/async/sync.hpp"

#include <boost/asio/post.hpp>

#include "platform/async/io.hpp"

namespace velunda::async {

void Signal::notify() {
  std::unique_lock lock(mutex_);
  auto resume = std::exchange(resume_, nullptr);
  notified_ = !resume;
  lock.unlock();
  // Called after unlocking, and last: the woken task may destroy this Signal at once.
  if (resume) resume();
}

Task<> Signal::wait() {
  const auto suspend = [this](auto resume) {
    if (auto slot = asio::get_associated_cancellation_slot(resume); slot.is_connected())
      slot.assign([this](asio::cancellation_type) { notify(); });
    const std::scoped_lock lock(mutex_);
    // Resumption is posted, not run in place, since notify() may be called under a lock, as
    // Semaphore::release() and Broadcast::publish() do.
    if (std::exchange(notified_, false))
      asio::post(std::move(resume));
    else
      resume_ = [resume = std::move(resume)]() mutable { asio::post(std::move(resume)); };
  };
  co_await asio::async_initiate<decltype(use_task), void()>(suspend, use_task);
  co_await checkpoint();
}

// A place in the queue. An abandoned task leaves it, or passes on the permit that had just been granted to it.
struct Semaphore::Waiter {
  explicit Waiter(Semaphore& owner) : semaphore(owner) {
    const std::scoped_lock lock(semaphore.mutex_);
    // Checked again, as a permit may have come back since try_acquire().
    if (semaphore.free_ == 0) {
      place = semaphore.waiters_.insert(semaphore.waiters_.end(), this);
      return;
    }
    --semaphore.free_;
    grant();
  }

  ~Waiter() {
    // Unlocked before the members are destroyed, as a permit still held then goes back through
    // release(), which takes the same mutex.
    const std::scoped_lock lock(semaphore.mutex_);
    if (!granted) semaphore.waiters_.erase(place);
  }

  void grant() {
    granted = true;
    permit.reset(&semaphore);
    signal.notify();
  }

  Semaphore& semaphore;
  std::list<Waiter*>::iterator place;
  bool granted = false;
  Permit permit;
  Signal signal;
};

Semaphore::Permit Semaphore::try_acquire() {
  const std::scoped_lock lock(mutex_);
  if (free_ == 0) return nullptr;
  --free_;
  return Permit(this);
}

Task<Semaphore::Permit> Semaphore::acquire() {
  if (auto permit = try_acquire()) co_return permit;
  Waiter waiter(*this);
  co_await waiter.signal.wait();
  co_return std::move(waiter.permit);
}

void Semaphore::release() {
  const std::scoped_lock lock(mutex_);
  if (waiters_.empty()) {
    ++free_;
    return;
  }
  // The permit goes straight to the longest waiter and free_ stays 0, so a newcomer cannot
  // overtake the queue.
  auto* const next = waiters_.front();
  waiters_.pop_front();
  next->grant();
}

}  // namespace velunda::async
