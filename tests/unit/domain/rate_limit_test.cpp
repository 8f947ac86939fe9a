/*
 * Checks a sliding window of attempts per key, using a clock that moves only when told so that the
 * 300 s edge is exact.
 */
#include "domain/rate_limit.hpp"

#include <gtest/gtest.h>

#include "support/fake_clock.hpp"

namespace velunda::domain {
namespace {

using namespace std::chrono_literals;

TEST(RateLimiter, FreesOneSlotAtATimeAndIgnoresRefusedAttempts) {
  test::FakeClock time;
  RateLimiter limiter(2, 300s, time.clock());
  EXPECT_TRUE(limiter.check_and_record("ada"));
  time.advance(100s);
  EXPECT_TRUE(limiter.check_and_record("ada"));
  time.advance(199s);
  EXPECT_FALSE(limiter.check_and_record("ada"));
  EXPECT_TRUE(limiter.check_and_record("Ada"));
  // At 300 s the attempt from 0 s expires but the one from 100 s still counts, so one slot is
  // free. Had the refusal at 299 s been recorded, it would have filled it.
  time.advance(1s);
  EXPECT_TRUE(limiter.check_and_record("ada"));
  EXPECT_FALSE(limiter.check_and_record("ada"));
}

TEST(RateLimiter, ForgetsKeysWhoseAttemptsHaveExpired) {
  test::FakeClock time;
  RateLimiter limiter(5, 300s, time.clock());
  for (int i = 0; i < 100; ++i) limiter.check_and_record(std::to_string(i));
  time.advance(300s);
  // An attempt by any key also sweeps out the expired ones.
  limiter.check_and_record("ada");
  EXPECT_EQ(limiter.tracked_keys(), 1U);
}

}  // namespace
}  // namespace velunda::domain
