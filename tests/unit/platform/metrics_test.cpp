/*
 * Tests the recorder's text output, the ageing of its quantiles, the accuracy of merged
 * distributions and its use from several threads. Counts and observations go into a `Recorder` and
 * are checked in what `render` returns; a fake clock stands in where age matters.
 */
#include <thread>

#include <gmock/gmock.h>

#include "platform/metrics/recorder.hpp"
#include "platform/metrics/summary.hpp"
#include "support/fake_clock.hpp"

namespace velunda::metrics {
namespace {

using namespace std::chrono_literals;
using testing::HasSubstr;

TEST(Metrics, RendersThePrometheusTextFormat) {
  Recorder recorder;
  EXPECT_EQ(recorder.render(), "");
  recorder.count("hits", {{"path", "/a"}, {"method", "GET"}});
  recorder.count("hits_lost", {});
  recorder.count("hits", {{"path", "\"\\\n"}, {"method", ""}});
  recorder.count("hits", {{"path", "/a"}, {"method", "GET"}});
  recorder.observe("wait", {{"path", "/a"}}, 0.25);
  recorder.observe("wait", {{"path", "/a"}}, 2);
  // hits_lost comes before hits, which fits an order by whole series text, where _ sorts below {.
  // Of the two observations the lower one answers for quantile 0.5 and the higher one from 0.9 on.
  EXPECT_EQ(recorder.render(), R"(# TYPE hits_lost counter
hits_lost 1
# TYPE hits counter
hits{path="\"\\\n",method=""} 1
hits{path="/a",method="GET"} 2
# TYPE wait summary
wait{path="/a",quantile="0"} 0.25
wait{path="/a",quantile="0.5"} 0.25
wait{path="/a",quantile="0.9"} 2
wait{path="/a",quantile="0.95"} 2
wait{path="/a",quantile="0.99"} 2
wait{path="/a",quantile="0.999"} 2
wait{path="/a",quantile="1"} 2
wait_sum{path="/a"} 2.25
wait_count{path="/a"} 2
)");
}

TEST(Metrics, QuantilesForgetAfterThreePeriodsAndTotalsNever) {
  test::FakeClock time;
  Recorder recorder(time.clock());
  recorder.observe("wait", {}, 9);
  time.advance(59s);
  EXPECT_THAT(recorder.render(), HasSubstr("{quantile=\"1\"} 9\n"));
  time.advance(1s);
  // At 60 s the value has left the quantiles, and with nothing to draw on they show NaN. The sum
  // and count below still include it: 9 + 1 = 10 over 2.
  EXPECT_THAT(recorder.render(), HasSubstr("{quantile=\"1\"} NaN\n"));
  recorder.observe("wait", {}, 1);
  EXPECT_THAT(recorder.render(), HasSubstr("{quantile=\"1\"} 1\nwait_sum 10\nwait_count 2\n"));
}

TEST(Metrics, QuantilesOfMergedValuesAreWithinOnePercent) {
  Distribution odd;
  Distribution even;
  // The values run evenly from 1 µs to 10 ms, so quantile q lies near q * 0.01 s. For 0.5 that is
  // 0.005, give or take 0.00005, which is one percent.
  for (int micros = 10'000; micros > 0; --micros) (micros % 2 ? odd : even).add(micros * 1e-6);
  odd.merge(even);
  for (const double q : {0.01, 0.5, 0.9, 0.999}) EXPECT_NEAR(odd.quantile(q), q * 0.01, q * 0.0001) << q;
}

TEST(Metrics, ThreadsAddUpWhileOneRenders) {
  Recorder recorder;
  std::vector<std::jthread> threads;
  while (threads.size() < 4) {
    threads.emplace_back([&] {
      for (int i = 0; i < 1000; ++i) {
        recorder.count("hits", {});
        recorder.observe("wait", {}, 1);
        if (i % 100 == 0) recorder.render();
      }
    });
  }
  // Destroying a `jthread` joins it, so the last render sees the full 4 * 1000 of each.
  threads.clear();
  EXPECT_THAT(recorder.render(), testing::AllOf(HasSubstr("hits 4000\n"), HasSubstr("wait_count 4000\n")));
}

}  // namespace
}  // namespace velunda::metrics
