#pragma once

#include <atomic>
#include <chrono>

namespace velunda {

// The monotonic time, for whatever expires. Pass it by value; a test hands in one that it moves by hand.
class Clock {
 public:
  using Duration = std::chrono::steady_clock::duration;
  using TimePoint = std::chrono::steady_clock::time_point;

  Clock() = default;

  // Reads `source`, which must outlive every copy, instead of the system's clock.
  explicit Clock(const std::atomic<TimePoint>& source) : source_(&source) {}

  TimePoint now() const { return source_ ? source_->load() : std::chrono::steady_clock::now(); }

 private:
  const std::atomic<TimePoint>* source_ = nullptr;
};

}  // namespace velunda
