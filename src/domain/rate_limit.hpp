#pragma once

#include <chrono>
#include <mutex>
#include <string>
#include <unordered_map>
#include <vector>

#include "platform/time/clock.hpp"

namespace velunda::domain {

// Allows each key so many attempts within a sliding window. Refused attempts do not count.
class RateLimiter {
 public:
  RateLimiter(std::size_t max_attempts, std::chrono::seconds window, Clock clock = {});

  bool check_and_record(const std::string& key);

  std::size_t tracked_keys() const;

 private:
  using Instant = Clock::TimePoint;

  const std::size_t max_attempts_;
  const std::chrono::seconds window_;
  const Clock clock_;

  mutable std::mutex mutex_;
  std::unordered_map<std::string, std::vector<Instant>> attempts_;  // by the key's digest; oldest first
  Instant last_sweep_;
};

}  // namespace velunda::domain
