#pragma once

#include <algorithm>
#include <atomic>
#include <cstdint>
#include <initializer_list>
#include <mutex>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

#include "platform/cache/shard.hpp"
#include "platform/time/clock.hpp"

namespace velunda {

struct CacheOptions {
  std::size_t capacity = 0;                     // never exceeded; an entry not used lately gives way
  std::optional<Clock::Duration> time_to_live;  // counted from the storing
  std::optional<Clock::Duration> time_to_idle;  // counted from the storing or the last read
  Clock clock;
};

// A bounded cache for any number of threads. Every operation takes constant time. Values are copied out under a lock,
// so make a large one a shared_ptr<const T>.
//
// A value read before an invalidation must not be stored after it. Hence the ticket, taken before the slow read:
//
//   if (auto session = cache.get(token)) co_return *session;
//   const auto ticket = cache.ticket();
//   auto session = TRY(co_await load_session(token));
//   cache.insert(token, session, ticket);
template <class Key, class Value, class Hash = std::hash<cache::KeyView<Key>>>
class Cache {
 public:
  enum class Ticket : std::uint64_t {};
  using KeyView = cache::KeyView<Key>;
  using Tags = std::initializer_list<std::string_view>;

  explicit Cache(const CacheOptions& options)
      : options_(options), shards_(std::clamp(options.capacity / smallest_shard, 1UZ, most_shards)) {}

  std::optional<Value> get(const KeyView& key) {
    const auto now = options_.clock.now();
    Shard& shard = shard_of(key);
    const std::scoped_lock lock(shard.mutex);
    auto* entry = shard.entries.use(key, now);
    if (!entry) return std::nullopt;
    entry->idle_at = after(now, options_.time_to_idle);
    return entry->value;
  }

  Ticket ticket() const { return Ticket{invalidations_.load()}; }

  // Stores nothing if anything at all was invalidated since the ticket was taken. `tags` are for `invalidate_tag`.
  void insert(Key key, Value value, Ticket taken, Tags tags = {}) {
    store(std::move(key), std::move(value), taken, tags);
  }

  // For a value that cannot have gone stale on its way here.
  void insert(Key key, Value value) { store(std::move(key), std::move(value), std::nullopt, {}); }

  void invalidate(const KeyView& key) {
    ++invalidations_;
    Shard& shard = shard_of(key);
    const std::scoped_lock lock(shard.mutex);
    shard.entries.erase(key);
  }

  // Drops every entry that was stored with this tag.
  void invalidate_tag(std::string_view tag) {
    invalidate_in_all([&](Entries& entries) { entries.revoke_tag(tag); });
  }

  void clear() {
    invalidate_in_all([](Entries& entries) { entries.revoke_all(); });
  }

 private:
  static constexpr std::size_t smallest_shard = 256;
  static constexpr std::size_t most_shards = 16;

  using Entries = cache::Shard<Key, Value, Hash>;

  struct alignas(64) Shard {
    std::mutex mutex;
    Entries entries;
  };

  static Clock::TimePoint after(Clock::TimePoint now, std::optional<Clock::Duration> span) {
    return span ? now + *span : Clock::TimePoint::max();
  }

  Shard& shard_of(const KeyView& key) { return shards_[Hash{}(key) % shards_.size()]; }

  // An invalidation counts itself before it takes the lock, so it either fails this ticket or finds this entry.
  void store(Key key, Value value, std::optional<Ticket> taken, Tags tags) {
    const auto now = options_.clock.now();
    Shard& shard = shard_of(key);
    const std::scoped_lock lock(shard.mutex);
    if (taken && *taken != ticket()) return;
    auto& entry = shard.entries.put(std::move(key), std::move(value), tags);
    entry.expires_at = after(now, options_.time_to_live);
    entry.idle_at = after(now, options_.time_to_idle);
    shard.entries.shrink(options_.capacity / shards_.size(), now);
  }

  void invalidate_in_all(auto revoke) {
    ++invalidations_;
    for (Shard& shard : shards_) {
      const std::scoped_lock lock(shard.mutex);
      revoke(shard.entries);
    }
  }

  CacheOptions options_;
  std::vector<Shard> shards_;
  std::atomic<std::uint64_t> invalidations_ = 0;
};

}  // namespace velunda
