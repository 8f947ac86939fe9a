#pragma once

#include <initializer_list>
#include <string>
#include <string_view>
#include <vector>

#include "platform/time/clock.hpp"

namespace velunda::metrics {

// Both are UTF-8.
struct Label {
  std::string_view name;
  std::string_view value;
};

using Labels = std::initializer_list<Label>;

// Counters and summaries, for any number of threads: each records into a shard of its own, and `render` adds them up.
// A series is never dropped, so the caller keeps the set of label values bounded.
class Recorder {
 public:
  explicit Recorder(Clock clock = {});
  Recorder(const Recorder&) = delete;
  Recorder& operator=(const Recorder&) = delete;
  ~Recorder();

  // Adds one to a counter.
  void count(std::string_view name, Labels labels);

  // Adds a value to a summary, whose quantiles cover the last three periods of 20 seconds.
  void observe(std::string_view name, Labels labels, double seconds);

  // The Prometheus text format 0.0.4; empty while nothing has been recorded.
  std::string render() const;

 private:
  struct Shard;

  Shard& own_shard();

  Clock clock_;
  std::vector<Shard> shards_;
};

}  // namespace velunda::metrics
