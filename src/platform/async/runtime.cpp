/*
 * Runs tasks on one event loop per processor, each with a single thread, and takes blocking or
 * heavy work off them into two thread pools. All of it lives in one Runtime, built by the first
 * call to runtime(). spawn() and block_on() start tasks on the loops; run_on() sends a function to
 * a pool, suspends its caller and resumes it on the caller's own loop.
 */
#include "platform/async/runtime.hpp"

#include <atomic>
#include <deque>
#include <future>
#include <thread>
#include <vector>

#include <boost/asio/co_spawn.hpp>
#include <boost/asio/executor_work_guard.hpp>
#include <boost/asio/post.hpp>
#include <boost/asio/thread_pool.hpp>
#include <sched.h>

#include "platform/async/io.hpp"
#include "platform/log/log.hpp"

namespace velunda::async {
namespace {

// Enough for every pooled database connection to have a data sync in flight, and for reads beside them.
constexpr std::size_t waiting_threads = 32;

// Those that this process may run on, which in a container are fewer than the machine's.
std::size_t processor_count() {
  cpu_set_t allowed;
  if (sched_getaffinity(0, sizeof allowed, &allowed) == 0) return CPU_COUNT(&allowed);
  // hardware_concurrency() may give 0, and spawn() divides by the number of loops.
  return std::max(1U, std::thread::hardware_concurrency());
}

struct Runtime {
  explicit Runtime(std::size_t processors) : computing(processors) {
    for (std::size_t i = 0; i < processors; ++i) {
      auto& context = contexts.emplace_back(1);
      loops.push_back(context.get_executor());
      threads.emplace_back([&context] {
        // Without the guard, run() would return as soon as the loop had no work.
        const auto keep_running = asio::make_work_guard(context);
        context.run();
      });
    }
  }

  // A deque does not move its elements as it grows, and the running threads and the executors
  // refer to them.
  std::deque<asio::io_context> contexts;
  std::vector<Loop> loops;
  std::vector<std::thread> threads;
  std::atomic<std::size_t> next_loop = 0;
  asio::thread_pool waiting{waiting_threads};
  asio::thread_pool computing;
};

// Never destroyed: tasks suspended on different loops refer to each other, so there is no order to destroy them in.
Runtime& runtime() {
  static auto* const instance = new Runtime(processor_count());
  return *instance;
}

}  // namespace

std::span<const Loop> loops() { return runtime().loops; }

void stop() {
  auto& self = runtime();
  // The loops end first, so that their tasks hand the pools no more work. The pools then drop what
  // is queued and wait for what has begun. The calling thread must not be one of those joined.
  for (auto& context : self.contexts) context.stop();
  for (auto& thread : std::exchange(self.threads, {})) thread.join();
  for (auto* pool : {&self.waiting, &self.computing}) {
    pool->stop();
    pool->join();
  }
}

void spawn(const Loop& loop, Task<> task) {
  asio::co_spawn(loop, std::move(task), [](const std::exception_ptr& failure) {
    try {
      if (failure) std::rethrow_exception(failure);
    } catch (const std::exception& error) {
      log::error("Background task failed: {}", error.what());
    }
  });
}

void spawn(Task<> task) {
  auto& self = runtime();
  // Relaxed is enough, as the counter just spreads the tasks: with 4 loops, a count of 5 picks
  // loop 1.
  spawn(self.loops[self.next_loop.fetch_add(1, std::memory_order_relaxed) % self.loops.size()], std::move(task));
}

void block_on(Task<> task) {
  std::promise<void> promise;
  auto done = promise.get_future();
  asio::co_spawn(loops().front(), std::move(task),
                 [promise = std::move(promise)](const std::exception_ptr& failure) mutable {
                   failure ? promise.set_exception(failure) : promise.set_value();
                 });
  done.get();
}

Task<> detail::run_on(Workers workers, std::move_only_function<void()> work) {
  auto& pool = workers == Workers::Waiting ? runtime().waiting : runtime().computing;
  // Work that is still queued when its caller is abandoned never begins.
  std::atomic<bool> abandoned = false;
  // The references into this frame stay valid because cancellation merely sets the flag: the
  // caller remains suspended until the pool thread posts resume, even when the work is skipped.
  const auto start = [&](auto resume) {
    if (auto slot = asio::get_associated_cancellation_slot(resume); slot.is_connected())
      slot.assign([&abandoned](asio::cancellation_type) { abandoned = true; });
    asio::post(pool, [&, resume = std::move(resume)]() mutable {
      std::exception_ptr failure;
      try {
        if (abandoned) throw boost::system::system_error(asio::error::operation_aborted);
        work();
      } catch (...) {
        failure = std::current_exception();
      }
      // Read before resume is moved into the handler. Posting there brings the caller back to its
      // own loop, off the pool thread.
      const auto loop = asio::get_associated_executor(resume);
      asio::post(loop, [resume = std::move(resume), failure = std::move(failure)]() mutable { resume(failure); });
    });
  };
  co_await asio::async_initiate<decltype(use_task), void(std::exception_ptr)>(start, use_task);
}

}  // namespace velunda::async
