#pragma once

#include <chrono>
#include <functional>
#include <source_location>
#include <string_view>

namespace velunda::test {

// Where a failure is reported: as a defaulted parameter, the line of the test that called.
using Caller = std::source_location;

// How long anything may take before it counts as never happening. Generous, since tests share the machine.
inline constexpr std::chrono::seconds patience{30};

// Whether the condition came true in time.
[[nodiscard]] bool wait_until(const std::function<bool()>& condition, std::chrono::milliseconds limit = patience);

// The same, but failing the test if it did not.
bool eventually(const std::function<bool()>& condition, std::chrono::milliseconds limit = patience,
                Caller caller = Caller::current());

// Fails the test and lets it go on.
void fail_at(Caller caller, std::string_view message);

}  // namespace velunda::test
