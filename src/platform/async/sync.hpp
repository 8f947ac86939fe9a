#pragma once

#include <cstddef>
#include <functional>
#include <list>
#include <memory>
#include <mutex>

#include "platform/async/task.hpp"

namespace velunda::async {

// Wakes one task from any thread. A notification that finds nobody waiting is kept for the next wait; several count
// as one. Whoever notifies must see to it that the signal lives until `notify` returns.
class Signal {
 public:
  void notify();
  Task<> wait();

 private:
  std::mutex mutex_;
  std::move_only_function<void()> resume_;
  bool notified_ = false;
};

// Hands out a fixed number of permits to tasks of all loops, in the order in which they asked.
class Semaphore {
  struct Release {
    void operator()(Semaphore* semaphore) const { semaphore->release(); }
  };

 public:
  // Given back when it goes out of scope, on any thread.
  using Permit = std::unique_ptr<Semaphore, Release>;

  explicit Semaphore(std::size_t permits) : free_(permits) {}

  Task<Permit> acquire();
  Permit try_acquire();  // empty when none is free

 private:
  struct Waiter;

  void release();

  std::mutex mutex_;
  std::size_t free_;
  std::list<Waiter*> waiters_;
};

// A lock that may be held across a `co_await`.
class Mutex {
 public:
  Task<Semaphore::Permit> lock() { return semaphore_.acquire(); }

 private:
  Semaphore semaphore_{1};
};

}  // namespace velunda::async
