/*
 * Keeps running totals of observed values and estimates quantiles over a recent window. An
 * observation goes into the totals and into the histogram of the 20-second period that holds its
 * time; a snapshot merges the periods that are still recent, so several summaries can be added to
 * one snapshot. Nothing here locks, so a call that changes an object must not overlap another on
 * it.
 */
#include "platform/metrics/summary.hpp"

#include <algorithm>
#include <bit>
#include <cmath>

namespace velunda::metrics {
namespace {

// A bin is a double's exponent and the first six bits of its mantissa.
constexpr int dropped_bits = 52 - 6;

std::uint32_t bin_of(double value) {
  // Positive doubles sort as their bits do, so a larger value never gets a smaller index.
  return static_cast<std::uint32_t>(std::bit_cast<std::uint64_t>(std::clamp(value, 0x1p-30, 0x1p20)) >> dropped_bits);
}

double middle_of(std::uint64_t bin) { return std::bit_cast<double>((2 * bin + 1) << (dropped_bits - 1)); }

}  // namespace

void Distribution::add(double value) {
  add_to_bin({bin_of(value), 1});
  min_ = std::min(min_, value);
  max_ = std::max(max_, value);
}

void Distribution::merge(const Distribution& other) {
  for (const Bin bin : other.bins_) add_to_bin(bin);
  min_ = std::min(min_, other.min_);
  max_ = std::max(max_, other.max_);
}

void Distribution::add_to_bin(Bin addition) {
  const auto bin = std::ranges::lower_bound(bins_, addition.index, {}, &Bin::index);
  if (bin != bins_.end() && bin->index == addition.index) {
    bin->count += addition.count;
  } else {
    bins_.insert(bin, addition);
  }
  count_ += addition.count;
}

double Distribution::quantile(double q) const {
  if (count_ == 0) return std::numeric_limits<double>::quiet_NaN();
  const auto rank = static_cast<std::uint64_t>(std::ceil(q * static_cast<double>(count_)));
  if (rank <= 1) return min_;
  if (rank >= count_) return max_;

  auto bin = bins_.begin();
  for (std::uint64_t passed = bin->count; passed < rank; passed += bin->count) ++bin;
  // With 1.0 seen three times, q = 0.5 finds the bin whose middle is 1.0078125, and the clamp
  // brings that back to 1.0.
  return std::clamp(middle_of(bin->index), min_, max_);
}

void Summary::observe(double value, Clock::TimePoint now) {
  sum_ += value;
  ++count_;
  const std::int64_t number = now.time_since_epoch() / period_length;
  Period& period = window_[number % periods_in_window];
  // A slot comes round every three periods: period 7 takes slot 1 and clears what period 4 left
  // there.
  if (period.number != number) period = {.number = number};
  period.values.add(value);
}

void Summary::add_to(Snapshot& snapshot, Clock::TimePoint now) const {
  snapshot.sum += sum_;
  snapshot.count += count_;
  const std::int64_t current = now.time_since_epoch() / period_length;
  for (const Period& period : window_) {
    if (current - period.number < periods_in_window) snapshot.recent.merge(period.values);
  }
}

}  // namespace velunda::metrics
