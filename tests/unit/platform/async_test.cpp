/*
 * Checks timeouts and the semaphore of the coroutine runtime, above all what happens to work that
 * is cancelled. A task given up on must release what it holds before its timeout answers, and a
 * semaphore must neither lose permits nor serve waiters who have left.
 */
#include <atomic>
#include <latch>
#include <thread>

#include <gtest/gtest.h>

#include "platform/async/runtime.hpp"
#include "platform/async/sync.hpp"

namespace velunda::async {
namespace {

using namespace std::chrono_literals;

Task<int> after(Duration delay, int value) {
  co_await sleep(delay);
  co_return value;
}

// The permit lives in the coroutine's frame, so within a short timeout it comes back only when the
// task is unwound.
Task<> sleep_holding(Semaphore& semaphore) {
  const auto permit = co_await semaphore.acquire();
  co_await sleep(1h);
}

TEST(Timeout, GivesTheResultOrNothing) {
  EXPECT_EQ(block_on(with_timeout(1h, after(1ms, 7))), 7);
  EXPECT_EQ(block_on(with_timeout(1ms, after(1h, 7))), std::nullopt);
  // The largest count must act as a very long limit and not wrap round to one already past.
  EXPECT_EQ(block_on(with_timeout(seconds(UINT64_MAX), after(1ms, 7))), 7);
}

TEST(Timeout, UnwindsNestedTasksBeforeItAnswers) {
  Semaphore semaphore(1);
  EXPECT_EQ(block_on(with_timeout(5ms, with_timeout(1h, race(sleep_holding(semaphore), sleep(1h))))), std::nullopt);
  EXPECT_TRUE(semaphore.try_acquire());
}

TEST(Timeout, LetsBlockingAndShieldedWorkEndButNothingAfterIt) {
  std::string steps;
  const auto write_file = [&]() -> Task<> {
    // The lambda writes to a local of the test, so the timeout has to wait for it even though 150
    // ms pass first. Cancellation takes effect at the next wait, the sleep below.
    co_await blocking([&] {
      std::this_thread::sleep_for(300ms);
      steps += "written;";
    });
    co_await sleep(0ms);
    steps += "too far;";
  };
  const auto commit = [&]() -> Task<> {
    steps += std::to_string(co_await shielded(after(300ms, 7)));
    co_await sleep(0ms);
    steps += "too far;";
  };
  EXPECT_FALSE(block_on(with_timeout(150ms, write_file())));
  EXPECT_FALSE(block_on(with_timeout(150ms, commit())));
  EXPECT_EQ(steps, "written;7");
}

TEST(Semaphore, ServesInOrderAndSkipsThoseWhoGaveUp) {
  Semaphore semaphore(1);
  auto held = semaphore.try_acquire();
  std::vector<int> order;
  std::latch done(3);
  const auto queue_up = [&](int number) -> Task<> {
    auto permit = co_await semaphore.acquire();
    order.push_back(number);
    permit.reset();
    done.count_down();
  };
  spawn(loops().front(), queue_up(1));
  // This waiter stands between 1 and 2 in the queue and leaves. The permit must pass it by.
  EXPECT_FALSE(block_on(with_timeout(1ms, sleep_holding(semaphore))));
  spawn(loops().front(), queue_up(2));
  spawn(loops().front(), queue_up(3));
  held.reset();
  done.wait();
  block_on(checkpoint());
  EXPECT_EQ(order, (std::vector{1, 2, 3}));
}

TEST(Semaphore, LosesNoPermitWhenTimeoutsRaceWithGrants) {
  Semaphore semaphore(2);
  std::latch done(16);
  const auto contend = [&]() -> Task<> {
    // Limits from 0 to 199 µs make some timeouts fire just as a permit is being granted.
    for (int round = 0; round < 200; ++round) co_await with_timeout(round * 1us, sleep_holding(semaphore));
    done.count_down();
  };
  for (int i = 0; i < 16; ++i) spawn(contend());
  done.wait();
  const auto first = semaphore.try_acquire();
  const auto second = semaphore.try_acquire();
  // Both permits must be back, and no third may have appeared.
  EXPECT_TRUE(first && second && !semaphore.try_acquire());
}

}  // namespace
}  // namespace velunda::async
