#pragma once

#include <cstdint>
#include <functional>
#include <optional>
#include <span>
#include <type_traits>

#include "platform/async/task.hpp"

namespace velunda::async {

// The process's event loops, one per processor. The first use starts them.
std::span<const Loop> loops();

// Stops the loops and waits for them and for the blocking work that has begun. Suspended tasks are neither resumed
// nor destroyed, so this is for the end of the process.
void stop();

// Starts a task that nothing awaits, on the given loop or on the next in turn. It must own all that it uses.
// An exception that escapes it is logged.
void spawn(const Loop& loop, Task<> task);
void spawn(Task<> task);

// Runs a task from a thread that is no loop (the main thread, a test) and waits for it.
void block_on(Task<> task);

template <class T>
T block_on(Task<T> task) {
  std::optional<T> result;
  block_on(detail::store(std::move(task), result));
  return std::move(*result);
}

namespace detail {
enum class Workers { Waiting, Computing };

Task<> run_on(Workers workers, std::move_only_function<void()> work);

template <class Work, class T = std::invoke_result_t<Work&>>
Task<T> offload(Workers workers, Work work) {
  if constexpr (std::is_void_v<T>) {
    co_await run_on(workers, std::ref(work));
  } else {
    std::optional<T> result;
    co_await run_on(workers, [&] { result.emplace(work()); });
    co_return std::move(*result);
  }
}
}  // namespace detail

// Runs work that waits (files, name look-ups) off the loops. Work that has begun ends before its caller resumes or
// unwinds, so it may use the caller's variables, and a lock that the caller holds covers all of it.
auto blocking(auto work) { return detail::offload(detail::Workers::Waiting, std::move(work)); }

// The same for work that keeps a processor busy (bcrypt). It has threads of its own, so that a flood of it cannot
// hold up file work.
auto computing(auto work) { return detail::offload(detail::Workers::Computing, std::move(work)); }

// For work that grows with an input of so many bytes. On a small one it is done at once, rather than in a queue behind
// password hashes.
template <class Work>
Task<std::invoke_result_t<Work&>> computing_if_large(std::uint64_t bytes, Work work) {
  constexpr std::uint64_t large = std::uint64_t{128} * 1024;
  if (bytes < large) co_return work();
  co_return co_await computing(std::move(work));
}

}  // namespace velunda::async
