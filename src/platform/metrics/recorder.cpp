/*
 * Records counters and summaries into 64 shards, each under its own lock, and merges them into one
 * text on demand. `series_key` packs a metric's name and labels into the string under which a
 * shard stores the series. `render` adds up equal keys from all shards, and `Exposition` splits
 * each key again to write its lines.
 */
#include "platform/metrics/recorder.hpp"

#include <atomic>
#include <map>
#include <mutex>
#include <unordered_map>

#include <fmt/core.h>

#include "platform/metrics/summary.hpp"
#include "platform/text/number.hpp"
#include "platform/text/text.hpp"

namespace velunda::metrics {
namespace {

constexpr std::size_t shard_count = 64;

// A series is known by the metric's name and its labels' names and values, joined by a byte that UTF-8 lacks.
constexpr char joint = '\xff';

// The key lasts until the thread's next call.
const std::string& series_key(std::string_view name, Labels labels) {
  // Keeps its buffer between calls, so that building a key seldom has to allocate.
  thread_local std::string key;
  key = name;
  key += joint;
  for (const Label& label : labels) {
    (key += label.name) += joint;
    (key += label.value) += joint;
  }
  return key;
}

// Backslashes go first, or the ones added before quotes and line breaks would be doubled as well.
std::string escape(std::string_view value) {
  return text::replace_all(text::replace_all(text::replace_all(value, "\\", "\\\\"), "\"", "\\\""), "\n", "\\n");
}

class Exposition {
 public:
  // The series of one metric must follow each other.
  void begin_series(std::string_view key, std::string_view type) {
    const auto parts = text::split(key, joint);
    if (name_ != parts.front()) text_ += fmt::format("# TYPE {} {}\n", parts.front(), type);
    name_ = parts.front();
    labels_.clear();
    // A key ends in a joint, so its last part is empty and the bound skips it: one label makes
    // four parts and one round.
    for (std::size_t i = 1; i + 2 < parts.size(); i += 2) labels_ = with_label(parts[i], parts[i + 1]);
  }

  void add_sample(std::string_view suffix, auto value) { add_line(suffix, labels_, value); }

  void add_quantile(double q, double value) {
    add_line("", with_label("quantile", text::format_double(q)), text::format_double(value));
  }

  std::string finish() && { return std::move(text_); }

 private:
  // Returns a longer copy and leaves `labels_` alone, so a quantile does not carry over to the
  // next sample or to `_sum`.
  std::string with_label(std::string_view name, std::string_view value) const {
    return fmt::format("{}{}{}=\"{}\"", labels_, labels_.empty() ? "" : ",", name, escape(value));
  }

  void add_line(std::string_view suffix, const std::string& labels, auto value) {
    text_ += fmt::format("{}{}{} {}\n", name_, suffix, labels.empty() ? "" : '{' + labels + '}', value);
  }

  std::string text_;
  std::string name_;
  std::string labels_;
};

}  // namespace

// The alignment keeps two shards out of the same 64 bytes, so that threads do not contend for a
// cache line.
struct alignas(64) Recorder::Shard {
  mutable std::mutex mutex;
  std::unordered_map<std::string, std::uint64_t> counters;
  std::unordered_map<std::string, Summary> summaries;
};

// A mutex cannot be moved, so the shards are made in place at their full number and the vector
// must not grow.
Recorder::Recorder(Clock clock) : clock_(clock), shards_(shard_count) {}
Recorder::~Recorder() = default;

Recorder::Shard& Recorder::own_shard() {
  static std::atomic<std::size_t> threads = 0;
  // Threads take indexes in turn and keep them, in every Recorder alike. The 65th shares a shard
  // with the first.
  thread_local const std::size_t index = threads++ % shard_count;
  return shards_[index];
}

void Recorder::count(std::string_view name, Labels labels) {
  Shard& shard = own_shard();
  // Needed even in the thread's own shard, because `render` reads it and other threads may share
  // it.
  const std::scoped_lock lock(shard.mutex);
  ++shard.counters[series_key(name, labels)];
}

void Recorder::observe(std::string_view name, Labels labels, double seconds) {
  Shard& shard = own_shard();
  const std::scoped_lock lock(shard.mutex);
  shard.summaries[series_key(name, labels)].observe(seconds, clock_.now());
}

std::string Recorder::render() const {
  // Sorted, so that the series of one metric, which all begin with its name and a joint, stand
  // together as `Exposition` requires.
  std::map<std::string, std::uint64_t> counters;
  std::map<std::string, Summary::Snapshot> summaries;
  const auto now = clock_.now();
  for (const Shard& shard : shards_) {
    // Holds one shard at a time, so recording goes on in the others and the result is not a
    // snapshot of a single instant.
    const std::scoped_lock lock(shard.mutex);
    for (const auto& [key, count] : shard.counters) counters[key] += count;
    for (const auto& [key, summary] : shard.summaries) summary.add_to(summaries[key], now);
  }

  Exposition exposition;
  for (const auto& [key, count] : counters) {
    exposition.begin_series(key, "counter");
    exposition.add_sample("", count);
  }
  for (const auto& [key, summary] : summaries) {
    exposition.begin_series(key, "summary");
    for (const double q : {0.0, 0.5, 0.9, 0.95, 0.99, 0.999, 1.0})
      exposition.add_quantile(q, summary.recent.quantile(q));
    exposition.add_sample("_sum", text::format_double(summary.sum));
    exposition.add_sample("_count", summary.count);
  }
  return std::move(exposition).finish();
}

}  // namespace velunda::metrics
