/*
 * Checks expiry, capacity and invalidation of the cache. Expiry is tested with a clock moved by
 * hand. Invalidation works with tickets: a caller takes one before reading a value from its
 * source, and insert refuses the value if an invalidation of that entry came in between.
 */
#include "platform/cache/cache.hpp"

#include <functional>
#include <thread>

#include <gtest/gtest.h>

#include "support/fake_clock.hpp"

namespace velunda {
namespace {

using namespace std::chrono_literals;
using Numbers = Cache<std::string, int>;

TEST(Cache, OnlyStoringRenewsTheTimeToLive) {
  test::FakeClock time;
  Numbers cache({.capacity = 10, .time_to_live = 300s, .clock = time.clock()});
  cache.insert("read", 1);
  cache.insert("stored", 1);
  time.advance(299s);
  EXPECT_EQ(cache.get("read"), 1);
  cache.insert("stored", 2);
  // At 300 s "read" expires although it was read a second ago, while "stored" was written again at
  // 299 s.
  time.advance(1s);
  EXPECT_FALSE(cache.get("read"));
  EXPECT_EQ(cache.get("stored"), 2);
}

TEST(Cache, ReadingRenewsTheTimeToIdle) {
  test::FakeClock time;
  Numbers cache({.capacity = 10, .time_to_idle = 60s, .clock = time.clock()});
  cache.insert("a", 1);
  // The reads span 177 s, well beyond the 60 s limit, so each one must have renewed the entry.
  for (int reads = 0; reads < 3; ++reads) {
    time.advance(59s);
    EXPECT_EQ(cache.get("a"), 1);
  }
  time.advance(60s);
  EXPECT_FALSE(cache.get("a"));
}

TEST(Cache, StaysWithinItsCapacityAndKeepsWhatIsUsed) {
  Cache<int, int> cache({.capacity = 1000});
  for (int key = 0; key < 5000; ++key) {
    cache.insert(key, key, cache.ticket(), {std::to_string(key % 1500)});
    // Reading key 0 after each insert keeps it in use, so it must survive although 5000 keys pass
    // through 1000 places.
    ASSERT_EQ(cache.get(0), 0);
  }
  int held = 0;
  for (int key = 0; key < 5000; ++key) held += cache.get(key).has_value();
  EXPECT_LE(held, 1000);
  // The lower bound catches a cache that evicts far more than it must.
  EXPECT_GE(held, 990);
}

TEST(Cache, EachInvalidationDropsTheEntryAndRefusesAValueReadBeforeIt) {
  for (const auto& invalidate : std::vector<std::function<void(Numbers&)>>{
           [](Numbers& cache) { cache.invalidate("a"); }, [](Numbers& cache) { cache.invalidate_tag("tag"); },
           [](Numbers& cache) { cache.clear(); }}) {
    Numbers cache({.capacity = 10'000});
    const auto before = cache.ticket();
    cache.insert("a", 1, before, {"tag"});
    invalidate(cache);
    // The ticket is older than the invalidation, so the value may be outdated and is refused, even
    // though the key is now empty.
    cache.insert("a", 2, before, {"tag"});
    EXPECT_FALSE(cache.get("a"));
    cache.insert("a", 3, cache.ticket(), {"tag"});
    EXPECT_EQ(cache.get("a"), 3);
  }
}

TEST(Cache, ATagCoversItsBearersOnlyAndCanBeUsedAgain) {
  Numbers cache({.capacity = 10});
  cache.insert("bo/plan", 1, cache.ticket(), {"bo", "plan"});
  cache.insert("ann/plan", 2, cache.ticket(), {"ann", "plan"});
  cache.insert("ann/fill", 3, cache.ticket(), {"ann", "fill"});
  cache.invalidate_tag("ann");
  cache.insert("ann/new", 4, cache.ticket(), {"ann"});
  EXPECT_FALSE(cache.get("ann/plan"));
  EXPECT_FALSE(cache.get("ann/fill"));
  EXPECT_EQ(cache.get("bo/plan"), 1);
  EXPECT_EQ(cache.get("ann/new"), 4);

  cache.invalidate_tag("ann");
  // "ann/plan" bore this tag too and is already gone; the tag must still find "bo/plan".
  cache.invalidate_tag("plan");
  EXPECT_FALSE(cache.get("ann/new"));
  EXPECT_FALSE(cache.get("bo/plan"));
}

TEST(Cache, RacingReadersNeverBringBackAnOldValue) {
  Numbers cache({.capacity = 10'000});
  std::atomic<int> truth = 0;
  std::vector<std::jthread> readers;
  while (readers.size() < 3) {
    readers.emplace_back([&](const std::stop_token& stop) {
      while (!stop.stop_requested()) {
        // The ticket must come before the read of truth. The other way round, an old value could
        // be stored under a fresh ticket.
        const auto ticket = cache.ticket();
        cache.insert("key", truth, ticket);
      }
    });
  }
  for (int version = 1; version <= 5000; ++version) {
    truth = version;
    // Truth changes before the invalidation, so any ticket taken after it goes with the new value.
    // A miss is acceptable here; an old version is not.
    cache.invalidate("key");
    ASSERT_EQ(cache.get("key").value_or(version), version);
  }
}

}  // namespace
}  // namespace velunda
