#pragma once

#include <array>
#include <chrono>
#include <cstdint>
#include <limits>
#include <vector>

#include "platform/time/clock.hpp"

namespace velunda::metrics {

// Counts of values in bins, each under 2 % wide, between a nanosecond's and a fortnight's worth of seconds. Only bins
// in use take memory, and there are at most 3,201.
class Distribution {
 public:
  void add(double value);
  void merge(const Distribution& other);

  // Within 1 %, and exact for 0 and 1. NaN while there are no values.
  double quantile(double q) const;

 private:
  struct Bin {
    std::uint32_t index;
    std::uint32_t count;
  };

  void add_to_bin(Bin addition);

  std::vector<Bin> bins_;  // ascending
  std::uint64_t count_ = 0;
  double min_ = std::numeric_limits<double>::infinity();
  double max_ = -std::numeric_limits<double>::infinity();
};

// The sum and count of all values ever observed, and the distribution of the recent ones.
class Summary {
 public:
  struct Snapshot {
    double sum = 0;
    std::uint64_t count = 0;
    Distribution recent;
  };

  void observe(double value, Clock::TimePoint now);
  void add_to(Snapshot& snapshot, Clock::TimePoint now) const;

 private:
  static constexpr std::chrono::seconds period_length{20};
  static constexpr std::int64_t periods_in_window = 3;

  struct Period {
    std::int64_t number = 0;
    Distribution values;
  };

  double sum_ = 0;
  std::uint64_t count_ = 0;
  std::array<Period, periods_in_window> window_;
};

}  // namespace velunda::metrics
