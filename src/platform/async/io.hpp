#pragma once

// For platform code that awaits Asio operations directly.

#include <boost/asio/as_tuple.hpp>
#include <boost/asio/basic_waitable_timer.hpp>
#include <boost/asio/deferred.hpp>
#include <boost/asio/this_coro.hpp>
#include <boost/asio/use_awaitable.hpp>

#include "platform/async/task.hpp"

namespace velunda::async {

using Timer = asio::basic_waitable_timer<std::chrono::steady_clock, asio::wait_traits<std::chrono::steady_clock>, Loop>;

// Completion tokens: the first throws the operation's error, the second gives it as the first member of a tuple.
inline constexpr asio::use_awaitable_t<Loop> use_task;
inline constexpr auto with_error = asio::as_tuple(use_task);

}  // namespace velunda::async
