#pragma once

#include <mutex>
#include <stop_token>
#include <string>
#include <unordered_map>

namespace velunda::domain {

// Postponed deliveries by key. It stays empty, since every delivery goes out at once.
class WebhookDebouncer {
  std::mutex mutex_;
  std::unordered_map<std::string, std::stop_source> pending_;
};

}  // namespace velunda::domain
