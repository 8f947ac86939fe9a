/*
 * Records a count and a duration for each request, after reducing its method to a bounded set of
 * labels.
 */
#include "middleware/metrics.hpp"

#include <algorithm>
#include <array>

namespace velunda::middleware {
namespace {

constexpr auto standard_methods =
    std::to_array<std::string_view>({"GET", "POST", "PUT", "DELETE", "HEAD", "OPTIONS", "PATCH", "TRACE", "CONNECT"});
constexpr std::size_t max_extension_methods = 32;

}  // namespace

// Standard methods pass without the lock, and the first 32 others are remembered and keep their
// names, so there are at most 9 + 32 + 1 = 42 labels, counting OTHER. The result views the
// argument or a literal, not the set, so it lasts as long as the caller's string.
std::string_view RequestMetrics::method_label(std::string_view method) {
  if (std::ranges::find(standard_methods, method) != standard_methods.end()) return method;

  const std::scoped_lock lock(mutex_);
  if (extension_methods_.size() < max_extension_methods) extension_methods_.emplace(method);
  return extension_methods_.contains(method) ? method : "OTHER";
}

void RequestMetrics::track_metrics(std::string_view method, std::string_view pattern, int status,
                                   std::chrono::nanoseconds elapsed) {
  const auto label = method_label(method);
  recorder_.count("http_requests_total", {{"method", label}, {"path", pattern}, {"status", std::to_string(status)}});
  recorder_.observe("http_request_duration_seconds", {{"method", label}, {"path", pattern}},
                    std::chrono::duration<double>(elapsed).count());
}

}  // namespace velunda::middleware
