/*
 * Checks channels that pass each message to every receiver subscribed at that time. Each receiver
 * has its own bounded queue, so a slow one loses messages without delaying the publisher or the
 * others. A channel lasts until it is closed or its last receiver goes, and its name can then be
 * used afresh.
 */
#include "platform/async/broadcast.hpp"

#include <future>

#include <gtest/gtest.h>

#include "platform/async/runtime.hpp"

namespace velunda::async {
namespace {

using namespace std::chrono_literals;

Broadcast::Message text(int number) { return std::make_shared<std::string>(std::to_string(number)); }

TEST(Broadcast, AReceiverThatDoesNotReadLosesTheOldestAndHoldsUpNobody) {
  Broadcast channels(3);
  // Nobody listens yet, so this message is lost and "quick" starts with 1.
  channels.publish("a", text(0));
  const auto slow = channels.subscribe("a");
  const auto quick = channels.subscribe("a");
  const auto elsewhere = channels.subscribe("A");

  for (int number = 1; number <= 5; ++number) {
    const auto message = text(number);
    channels.publish("a", message);
    EXPECT_EQ(block_on(quick->receive()).message, message);
    EXPECT_EQ(message.use_count(), 2) << "only the slow receiver still holds it";
  }
  // Five messages meet a queue of three, so 1 and 2 are dropped. The first delivery reports both
  // as missed, and the count then starts again at 0.
  for (const auto& [number, missed] : {std::pair{"3", 2U}, {"4", 0U}, {"5", 0U}}) {
    const auto delivery = block_on(slow->receive());
    EXPECT_EQ(*delivery.message, number);
    EXPECT_EQ(delivery.missed, missed);
  }
  EXPECT_FALSE(block_on(with_timeout(5ms, elsewhere->receive())));
}

TEST(Broadcast, AChannelEndsWhenClosedOrWithItsLastReceiver) {
  Broadcast channels(3);
  auto before = channels.subscribe("a");
  channels.publish("a", text(1));
  channels.close("a");
  // Subscribing after the close opens a new channel under the old name. The earlier receiver still
  // gets what was queued, then null, and dropping it must not end the new channel.
  auto after = channels.subscribe("a");
  channels.publish("a", text(2));

  EXPECT_EQ(*block_on(before->receive()).message, "1");
  EXPECT_EQ(block_on(before->receive()).message, nullptr);
  before.reset();
  EXPECT_TRUE(channels.has_receivers("a"));
  EXPECT_EQ(*block_on(after->receive()).message, "2");
  after.reset();
  EXPECT_FALSE(channels.has_receivers("a"));
}

TEST(Broadcast, KeepsTheOrderWhileOtherReceiversComeAndGo) {
  constexpr int count = 2000;
  // The queue has room for every message, so a gap or a swap can only come from the visitors'
  // comings and goings.
  Broadcast channels(count);
  const auto steady = channels.subscribe("a");
  const auto publisher = std::async(std::launch::async, [&] {
    for (int number = 0; number < count; ++number) channels.publish("a", text(number));
  });
  const auto visitors = std::async(std::launch::async, [&] {
    for (int number = 0; number < count; ++number) channels.subscribe("a");
  });
  for (int number = 0; number < count; ++number) ASSERT_EQ(*block_on(steady->receive()).message, *text(number));
}

}  // namespace
}  // namespace velunda::async
