/*
 * Tests EventDetector, which turns successive pedal readings into throttle-on, lift-off and
 * brake-on events, keeps each one it accepts for events() and latest(), and forgets them on
 * reset(). The first argument of update is the distance in metres. The checks show that a pedal
 * must cross its band in a single update to fire, and that each kind needs 8 m since its last
 * accepted event. They also show that a refused event still updates the previous readings.
 */
#include "core/analysis/events.h"

#include <gtest/gtest.h>

namespace pistaro {
namespace {

// Keeps only the kinds, so a test can compare the event order without distances or times.
std::vector<EventKind> kinds(const std::vector<PilotEvent>& events) {
  std::vector<EventKind> out;
  for (const auto& e : events) out.push_back(e.kind);
  return out;
}

TEST(EventDetector, FirstCallWithThrottleAppliedIsThrottleOn) {
  EventDetector d;
  auto events = d.update(0.0, 0.0, 285.0, 1.0, 0.0);
  ASSERT_EQ(events.size(), 1u);
  EXPECT_EQ(events[0], (PilotEvent{EventKind::THROTTLE_ON, 0.0, 0.0, 285.0, 1.0, 0.0}));
  EXPECT_EQ(d.events(), events);
}

TEST(EventDetector, ThresholdValuesCount) {
  EventDetector d;
  d.update(0.0, 0.0, 100.0, 0.15, 0.05);  // throttle-on at exactly 0.15
  // Throttle falls from 0.15 to 0.08 and brake rises from 0.05 to 0.12 in one step: both ends of
  // each band count, and both events come out of one call, lift-off first.
  EXPECT_EQ(kinds(d.update(10.0, 1.0, 100.0, 0.08, 0.12)),
            (std::vector{EventKind::LIFT_OFF, EventKind::BRAKE_ON}));
}

TEST(EventDetector, GapIsPerKindAndRefusalLeavesNoTrace) {
  EventDetector d;
  EXPECT_EQ(kinds(d.update(90.0, 0, 0, 0.9, 0)), std::vector{EventKind::THROTTLE_ON});
  EXPECT_EQ(kinds(d.update(100.0, 0, 0, 0.0, 0)), std::vector{EventKind::LIFT_OFF});
  EXPECT_EQ(kinds(d.update(103.0, 0, 0, 0.9, 0)), std::vector{EventKind::THROTTLE_ON});
  EXPECT_TRUE(d.update(105.0, 0, 0, 0.0, 0).empty());  // lift-off 5 m after the last one
  // The refused lift-off moved the previous throttle to 0.0 all the same...
  EXPECT_TRUE(d.update(106.0, 0, 0, 0.0, 0).empty());
  // ...and left the lift-off mark at 100 m: 108 m is exactly 8.0 m on, and allowed.
  EXPECT_TRUE(d.update(107.0, 0, 0, 0.9, 0).empty());  // throttle-on 4 m after 103 m
  EXPECT_EQ(kinds(d.update(108.0, 0, 0, 0.0, 0)), std::vector{EventKind::LIFT_OFF});
  EXPECT_EQ(d.events().size(), 4u);
}

TEST(EventDetector, GapUsesAbsoluteDistance) {
  EventDetector d;
  d.update(100.0, 0, 0, 0.0, 1.0);
  d.update(101.0, 0, 0, 0.0, 0.0);
  // Going back from 101 m to 92 m, this brake-on is 8 m from the one at 100 m by absolute
  // distance, so it is allowed.
  EXPECT_EQ(kinds(d.update(92.0, 0, 0, 0.0, 1.0)), std::vector{EventKind::BRAKE_ON});
}

TEST(EventDetector, SlowMovesThroughTheBandGiveNoEvent) {
  EventDetector d;
  d.update(0, 0, 0, 0.20, 0);
  // From 0.20 to 0.10 the throttle never reaches the lift-off end, and from 0.10 to 0.05 it did
  // not start above the throttle-on end, so neither step fires.
  EXPECT_TRUE(d.update(10, 0, 0, 0.10, 0).empty());
  EXPECT_TRUE(d.update(20, 0, 0, 0.05, 0).empty());
}

TEST(EventDetector, LatestAndReset) {
  EventDetector d;
  EXPECT_FALSE(d.latest().has_value());
  d.update(0, 0, 0, 1.0, 0);
  d.update(20, 0, 0, 0.0, 0);
  EXPECT_EQ(d.latest()->kind, EventKind::LIFT_OFF);
  EXPECT_EQ(d.latest(EventKind::THROTTLE_ON)->distance_m, 0.0);
  EXPECT_FALSE(d.latest(EventKind::BRAKE_ON).has_value());
  d.reset();
  EXPECT_TRUE(d.events().empty());
  // After reset the next reading with throttle applied is treated as a first call again and gives
  // throttle-on.
  EXPECT_EQ(kinds(d.update(0, 0, 0, 1.0, 0)), std::vector{EventKind::THROTTLE_ON});
}

TEST(EventKinds, ValuesAndLabels) {
  EXPECT_EQ(event_kind_value(EventKind::LIFT_OFF), "lift_off");
  EXPECT_EQ(parse_event_kind("brake_off"), EventKind::BRAKE_OFF);
  EXPECT_FALSE(parse_event_kind("LIFT_OFF").has_value());
  EXPECT_FALSE(parse_event_kind("lift-off").has_value());
  EXPECT_EQ(event_label(EventKind::THROTTLE_ON), "Aceleração");
  EXPECT_EQ(event_label(EventKind::BRAKE_OFF), "Soltou freio");
}

}  // namespace
}  // namespace pistaro
