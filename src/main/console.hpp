#pragma once

#include <string_view>

#include "platform/result.hpp"

// What the program says to the person who started it, and how it ends.
namespace velunda::console {

// On standard output, at once. Adds no line end.
void print(std::string_view text);

// Stops the loops, writes `message` on standard error as it is, and ends the process.
[[noreturn]] void exit(int status, std::string_view message = {});

// Ends the process for a fault that it cannot go on with: status 101.
[[noreturn]] void stop(std::string_view message);

template <class T, class E>
T value_or_stop(Result<T, E> result, std::string_view message) {
  if (!result) stop(fmt::format("{}: {}", message, result.error()));
  return *std::move(result);
}

}  // namespace velunda::console
