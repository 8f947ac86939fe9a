#pragma once

#include <chrono>
#include <optional>
#include <utility>

#include <boost/asio/awaitable.hpp>
#include <boost/asio/io_context.hpp>

#include "platform/result.hpp"

namespace velunda {

namespace asio = boost::asio;

namespace async {
// One event loop, run by one thread.
using Loop = asio::io_context::executor_type;
using Duration = std::chrono::steady_clock::duration;
}  // namespace async

// A coroutine that starts when it is awaited and stays on its caller's loop. Await it in the expression that
// creates it, so that the references and views among its arguments outlive it.
//
// A task can be abandoned (see `with_timeout`). Its current or next `co_await` then throws, and the stack unwinds:
// whatever must be undone belongs in a destructor, and no `catch` may swallow that exception.
template <class T = void>
using Task = asio::awaitable<T, async::Loop>;

namespace async {

Task<> sleep(Duration duration);

// Unwinds the calling task if it has been abandoned; for code that awaits an Asio operation directly.
Task<> checkpoint();

// Whole seconds as a duration, held to a length that no clock arithmetic overflows on.
Duration seconds(std::uint64_t count);

namespace detail {
Task<bool> finishes_within(Duration limit, Task<> task);

template <class T>
Task<> store(Task<T> task, std::optional<T>& result) {
  result.emplace(co_await std::move(task));
}
}  // namespace detail

// Abandons `task` after `limit`, waits until it has unwound, and then gives nothing (or false).
template <class T>
Task<std::optional<T>> with_timeout(Duration limit, Task<T> task) {
  std::optional<T> result;
  co_await detail::finishes_within(limit, detail::store(std::move(task), result));
  co_return result;
}

inline Task<bool> with_timeout(Duration limit, Task<> task) { return detail::finishes_within(limit, std::move(task)); }

// Runs both on the caller's loop until one ends, then abandons the other and waits until it has unwound.
Task<> race(Task<> first, Task<> second);

// Once begun, `task` runs to its end even when the caller is abandoned meanwhile; the caller then gets the result
// and unwinds at its next wait. For steps that belong together, such as a commit and what must follow it.
Task<> shielded(Task<> task);

template <class T>
Task<T> shielded(Task<T> task) {
  std::optional<T> result;
  co_await shielded(detail::store(std::move(task), result));
  co_return std::move(*result);
}

}  // namespace async
}  // namespace velunda
