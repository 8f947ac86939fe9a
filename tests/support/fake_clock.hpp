#pragma once

#include "platform/time/clock.hpp"

namespace velunda::test {

// Time that stands still until it is advanced. Must outlive whatever holds its clock.
class FakeClock {
 public:
  Clock clock() const { return Clock(now_); }
  void advance(Clock::Duration by) { now_ = now_.load() + by; }

 private:
  std::atomic<Clock::TimePoint> now_{Clock::TimePoint(std::chrono::hours(24))};
};

}  // namespace velunda::test
