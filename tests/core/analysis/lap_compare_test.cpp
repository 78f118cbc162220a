#include "core/analysis/lap_compare.h"

#include <gtest/gtest.h>

#include <memory>

namespace pistaro {
namespace {

// A lap at constant speed: distances from `from` to `to`, times scaled by `seconds_per_metre`.
LapPtr straight_lap(double from, double to, double seconds_per_metre, double lap_time_s) {
  auto lap = std::make_shared<LapData>();
  lap->lap_time_s = lap_time_s;
  for (double d = from; d <= to + 1e-9; d += 10.0) {
    Sample s;
    s.distance_m = d;
    s.time_s = (d - from) * seconds_per_metre;
    s.speed_kmh = 3.6 / seconds_per_metre;
    s.throttle = d < 500.0 ? 1.0 : 0.0;
    s.brake = d < 500.0 ? 0.0 : 0.5;
    lap->samples.push_back(s);
  }
  return lap;
}

TEST(LapCompare, DeltaIsTheTimeGapAtEqualDistances) {
  const LapPtr a = straight_lap(0.0, 1000.0, 0.02, 20.0);
  const LapPtr b = straight_lap(0.0, 1000.0, 0.021, 21.0);
  const LapComparison cmp = compare_laps(a, b);
  ASSERT_EQ(cmp.distance_m.size(), 1001u);  // one point a metre
  EXPECT_DOUBLE_EQ(cmp.distance_m.front(), 0.0);
  EXPECT_DOUBLE_EQ(cmp.distance_m.back(), 1000.0);
  for (std::size_t i : {0u, 5u, 333u, 1000u}) {
    // Between samples too (5 m, 333 m): read by interpolation, not from the nearest sample.
    EXPECT_NEAR(cmp.delta_s[i], cmp.distance_m[i] * 0.001, 1e-9) << i;
  }
  EXPECT_DOUBLE_EQ(cmp.final_gap_s, 1.0);
  EXPECT_NEAR(cmp.a_speed_kmh[10], 180.0, 1e-9);
  EXPECT_NEAR(cmp.b_speed_kmh[10], 3.6 / 0.021, 1e-9);
  EXPECT_DOUBLE_EQ(cmp.a_throttle[100], 1.0);
  EXPECT_DOUBLE_EQ(cmp.b_brake[900], 0.5);
}

TEST(LapCompare, UsesOnlyTheStretchBothLapsCover) {
  const LapPtr a = straight_lap(0.0, 800.0, 0.02, 0.0);
  const LapPtr b = straight_lap(100.0, 1000.0, 0.02, 30.0);
  const LapComparison cmp = compare_laps(a, b);
  ASSERT_FALSE(cmp.distance_m.empty());
  EXPECT_DOUBLE_EQ(cmp.distance_m.front(), 100.0);
  EXPECT_DOUBLE_EQ(cmp.distance_m.back(), 800.0);
  // b's clock starts at 100 m, a's at 0 m: b is 2 s "ahead" all along.
  EXPECT_NEAR(cmp.delta_s.front(), -2.0, 1e-9);
  // a has no time, so the gap is the last delta.
  EXPECT_NEAR(cmp.final_gap_s, -2.0, 1e-9);
}

TEST(LapCompare, CapsThePointsAndHandlesLapsThatShareNothing) {
  const LapPtr a = straight_lap(0.0, 20000.0, 0.02, 400.0);
  EXPECT_EQ(compare_laps(a, a, 500).distance_m.size(), 500u);
  EXPECT_TRUE(compare_laps(straight_lap(0, 100, 0.02, 0), straight_lap(200, 300, 0.02, 0))
                  .distance_m.empty());
  EXPECT_TRUE(compare_laps(a, std::make_shared<LapData>()).delta_s.empty());
  EXPECT_TRUE(compare_laps(a, nullptr).delta_s.empty());
}

}  // namespace
}  // namespace pistaro

namespace pistaro {
namespace {

// The map's line at the compared distances: a's positions read by distance, b's when a has
// none, nothing when neither has any.
TEST(LapCompare, TheMapLineComesFromTheLapsPositions) {
  const auto placed = [](LapPtr lap, double x_per_m) {
    auto copy = std::make_shared<LapData>(*lap);
    for (Sample& s : copy->samples) s.position = WorldPosition{s.distance_m * x_per_m, -7.0};
    return LapPtr(copy);
  };
  const LapPtr plain_a = straight_lap(0.0, 1000.0, 0.02, 20.0);
  const LapPtr plain_b = straight_lap(0.0, 1000.0, 0.021, 21.0);
  struct Case {
    LapPtr a, b;
    double x_per_m;  // 0: no line
  };
  const Case cases[] = {{placed(plain_a, 2.0), placed(plain_b, 3.0), 2.0},
                        {plain_a, placed(plain_b, 3.0), 3.0},
                        {plain_a, plain_b, 0.0}};
  for (const Case& c : cases) {
    const LapComparison cmp = compare_laps(c.a, c.b);
    if (c.x_per_m == 0.0) {
      EXPECT_TRUE(cmp.x_m.empty());
      EXPECT_TRUE(cmp.z_m.empty());
      continue;
    }
    ASSERT_EQ(cmp.x_m.size(), cmp.distance_m.size());
    ASSERT_EQ(cmp.z_m.size(), cmp.distance_m.size());
    for (std::size_t i : {0u, 5u, 333u, 1000u}) {
      // 5 m and 333 m lie between samples: read on the straight line between them.
      EXPECT_NEAR(cmp.x_m[i], cmp.distance_m[i] * c.x_per_m, 1e-9) << i;
      EXPECT_EQ(cmp.z_m[i], -7.0) << i;
    }
  }
}

}  // namespace
}  // namespace pistaro
