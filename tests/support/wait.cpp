/*
 * Polls conditions until a deadline, and reports failures at the place that the caller names.
 */
#include "support/wait.hpp"

#include <algorithm>
#include <thread>

#include <gtest/gtest.h>

namespace velunda::test {

using namespace std::chrono_literals;

bool wait_until(const std::function<bool()>& condition, std::chrono::milliseconds limit) {
  const auto deadline = std::chrono::steady_clock::now() + limit;
  // The pause goes 1, 2, 4, 8, 16 ms and stays there. The condition is tested before the deadline,
  // so it is tried once even with a limit of zero.
  for (auto pause = 1ms; !condition(); pause = std::min(2 * pause, 16ms)) {
    if (std::chrono::steady_clock::now() > deadline) return false;
    std::this_thread::sleep_for(pause);
  }
  return true;
}

bool eventually(const std::function<bool()>& condition, std::chrono::milliseconds limit, Caller caller) {
  const bool met = wait_until(condition, limit);
  if (!met) fail_at(caller, "The condition never came true");
  return met;
}

void fail_at(Caller caller, std::string_view message) {
  ADD_FAILURE_AT(caller.file_name(), static_cast<int>(caller.line())) << message;
}

}  // namespace velunda::test
