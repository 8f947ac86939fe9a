#pragma once

#include <stdexcept>

#include "platform/async/runtime.hpp"

namespace velunda::test {

// Both run the task, and throw if it ends the other way, which ends the test.
template <class T, class E>
T value_of(Task<Result<T, E>> task) {
  auto result = async::block_on(std::move(task));
  if (!result) throw std::runtime_error(result.error().message);
  return *std::move(result);
}

template <class T, class E>
E error_of(Task<Result<T, E>> task) {
  auto result = async::block_on(std::move(task));
  if (result) throw std::runtime_error("the task should have failed");
  return std::move(result).error();
}

}  // namespace velunda::test
