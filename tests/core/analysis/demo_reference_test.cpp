/*
 * Checks the demo reference lap from build_demo_reference. With the default build it checks the
 * labels, totals, sample count and per-sample ranges. It checks that a lap time passed in is
 * stored unrounded. It also checks the thirteen pedal events in lap order. Each event is only
 * expected within one sample step, because it lands on the first sample at or past its progress
 * fraction.
 */
#include "core/analysis/demo_reference.h"

#include <gtest/gtest.h>

#include <vector>

namespace pistaro {
namespace {

TEST(DemoReference, SamplesAndTotals) {
  const LapData lap = build_demo_reference();
  EXPECT_EQ(lap.track, "Demo Interlagos");
  EXPECT_EQ(lap.car, "Stock Car Demo");
  EXPECT_EQ(lap.lap_time_s, 91.4);
  ASSERT_EQ(lap.samples.size(), 900u);
  EXPECT_EQ(lap.samples.front().distance_m, 0.0);
  EXPECT_EQ(lap.samples.front().time_s, 0.0);
  EXPECT_EQ(lap.samples.back().distance_m, 4200.0);
  EXPECT_EQ(lap.samples.back().time_s, 91.4);
  EXPECT_EQ(lap.max_speed_kmh, 290.0);
  for (std::size_t i = 0; i < lap.samples.size(); ++i) {
    const Sample& s = lap.samples[i];
    EXPECT_GE(s.speed_kmh, 60.0);
    EXPECT_GE(s.gear, 2);
    EXPECT_LE(s.gear, 6);
    EXPECT_EQ(s.rpm, 5000.0);
    EXPECT_EQ(s.steering, 0.0);
    if (i > 0) {
      EXPECT_GT(s.distance_m, lap.samples[i - 1].distance_m);
    }
  }
  EXPECT_EQ(lap.samples.front().gear, 6);  // 290 / 48 = 6.04
}

TEST(DemoReference, LapTimeIsKeptUnrounded) {
  const LapData lap = build_demo_reference(1000.0, 61.23456);
  EXPECT_EQ(lap.lap_time_s, 61.23456);
  EXPECT_EQ(lap.samples.back().distance_m, 1000.0);
  EXPECT_EQ(lap.samples.back().time_s, 61.23456);
}

TEST(DemoReference, ThirteenEventsInLapOrder) {
  const LapData lap = build_demo_reference();
  // 900 samples from 0 to 4200 m leave 899 equal gaps, so one step is about 4.67 m, and an event
  // may lie up to one step past its expected distance.
  const double step = 4200.0 / 899.0;
  struct Expected {
    EventKind kind;
    double progress;  // the event lies on the first sample at or past this progress
  };
  using K = EventKind;
  // Each corner, at 18, 42, 68 and 88 % of the lap, gives a lift-off, a brake-on ahead of it and a
  // brake-on at the corner itself; the first and third corners lift earlier than the other two.
  const std::vector<Expected> expected = {
      {K::THROTTLE_ON, 0.0}, {K::LIFT_OFF, 0.18 - 0.055}, {K::BRAKE_ON, 0.18 - 0.035},
      {K::BRAKE_ON, 0.18},   {K::LIFT_OFF, 0.42 - 0.035}, {K::BRAKE_ON, 0.42 - 0.035},
      {K::BRAKE_ON, 0.42},   {K::LIFT_OFF, 0.68 - 0.055}, {K::BRAKE_ON, 0.68 - 0.035},
      {K::BRAKE_ON, 0.68},   {K::LIFT_OFF, 0.88 - 0.035}, {K::BRAKE_ON, 0.88 - 0.035},
      {K::BRAKE_ON, 0.88},
  };
  ASSERT_EQ(lap.events.size(), expected.size());
  for (std::size_t i = 0; i < expected.size(); ++i) {
    const PilotEvent& e = lap.events[i];
    const double at = expected[i].progress * 4200.0;
    EXPECT_EQ(e.kind, expected[i].kind) << "event " << i;
    // Past-the-corner brake-on: the corner sample itself has brake 0, so the event is the next.
    EXPECT_GE(e.distance_m, at - 1e-9) << "event " << i;
    EXPECT_LT(e.distance_m, at + step + 1e-9) << "event " << i;
    // Time grows linearly with distance in the demo lap: an event at 2100 m, half the track, sits
    // at 45.7 s.
    EXPECT_DOUBLE_EQ(e.time_s, e.distance_m / 4200.0 * 91.4) << "event " << i;
  }
}

}  // namespace
}  // namespace pistaro
