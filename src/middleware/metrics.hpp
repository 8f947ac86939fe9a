#pragma once

#include <chrono>
#include <mutex>
#include <set>
#include <string>
#include <string_view>

#include "platform/metrics/recorder.hpp"

namespace velunda::middleware {

// Counts and times the requests by method and route pattern. Both label sets are bounded, whatever clients send.
class RequestMetrics {
 public:
  void track_metrics(std::string_view method, std::string_view pattern, int status, std::chrono::nanoseconds elapsed);

  std::string render() const { return recorder_.render(); }

 private:
  std::string_view method_label(std::string_view method);

  metrics::Recorder recorder_;
  std::mutex mutex_;
  std::set<std::string, std::less<>> extension_methods_;
};

}  // namespace velunda::middleware
