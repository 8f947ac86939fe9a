/*
 * Keeps the times of recent attempts by key and refuses a key that has used up its window.
 */
#include "domain/rate_limit.hpp"

#include "platform/crypto/digest.hpp"

namespace velunda::domain {

RateLimiter::RateLimiter(std::size_t max_attempts, std::chrono::seconds window, Clock clock)
    : max_attempts_(max_attempts), window_(window), clock_(clock), last_sweep_(clock_.now()) {}

bool RateLimiter::check_and_record(const std::string& key) {
  // Anyone can choose a key, and a key can be as long as a request.
  auto digest = crypto::sha256(key);

  const std::scoped_lock lock(mutex_);
  const auto now = clock_.now();
  const auto expired = [&](Instant attempt) { return attempt <= now - window_; };

  // At most once per window, keys whose newest attempt has expired are dropped, so idle keys do
  // not pile up.
  if (expired(last_sweep_)) {
    std::erase_if(attempts_, [&](const auto& entry) { return entry.second.empty() || expired(entry.second.back()); });
    last_sweep_ = now;
  }

  auto& attempts = attempts_[std::move(digest)];
  // An attempt exactly one window old is gone: with 60 seconds, one made at 0 is dropped at 60.
  std::erase_if(attempts, expired);
  if (attempts.size() >= max_attempts_) return false;
  attempts.push_back(now);
  return true;
}

std::size_t RateLimiter::tracked_keys() const {
  const std::scoped_lock lock(mutex_);
  return attempts_.size();
}

}  // namespace velunda::domain
