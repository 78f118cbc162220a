// The bridge's poll timing: long sleeps between the writer's updates, millisecond polls when one
// is due, a bounded back-off while the writer is quiet.
#include "core/telemetry/poll_pacer.h"

#include <gtest/gtest.h>

namespace pistaro {
namespace {

// A pacer that has seen `count` updates `interval` apart, the last at time 0.
PollPacer after_updates(double interval, int count) {
  PollPacer pacer;
  for (int i = count - 1; i >= 0; --i) pacer.saw_update(-i * interval);
  return pacer;
}

TEST(PollPacer, SleepsThroughAnIntervalThenPollsEveryMillisecondThenBacksOff) {
  const PollPacer pacer = after_updates(1000.0 / 60.0, 100);
  EXPECT_NEAR(pacer.interval_ms(), 1000.0 / 60.0, 0.01);
  struct Case {
    double since_ms;
    std::uint32_t low, high;
  };
  for (const Case c : {
           Case{0.0, 14, 15},     // right after an update: until 1.5 ms before the next
           Case{10.0, 4, 5},      // part of the way
           Case{15.5, 1, 1},      // the next update is due
           Case{30.0, 1, 1},      // late: keep polling finely for up to two intervals
           Case{40.0, 5, 5},      // quiet: back off, an eighth of the time since
           Case{10000.0, 50, 50}  // long quiet: never more than 50 ms
       }) {
    const std::uint32_t ms = pacer.sleep_ms(c.since_ms);
    EXPECT_GE(ms, c.low) << c.since_ms;
    EXPECT_LE(ms, c.high) << c.since_ms;
  }
}

TEST(PollPacer, FollowsTheWritersRateAndIsNotMisledByAPause) {
  // Before any update it only backs off; it never sleeps less than a millisecond.
  EXPECT_EQ(PollPacer{}.sleep_ms(0.0), PollPacer::QUIET_MAX_MS);
  EXPECT_GE(after_updates(0.2, 50).sleep_ms(0.0), 1u);

  PollPacer pacer = after_updates(1000.0 / 60.0, 100);
  for (int i = 1; i <= 60; ++i) pacer.saw_update(i * 5.0);  // the writer moves to 200 Hz
  EXPECT_NEAR(pacer.interval_ms(), 5.0, 0.1);
  EXPECT_LE(pacer.sleep_ms(300.0), 4u);

  // A pause of ten seconds counts as one long interval of at most 100 ms.
  pacer.saw_update(10300.0);
  EXPECT_LT(pacer.interval_ms(), 20.0);
}

}  // namespace
}  // namespace pistaro
