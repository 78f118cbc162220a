/*
 * Checks that ChannelInterpolator orders a lap's samples by distance and interpolates every
 * channel linearly between neighbours. Beyond the ends it holds the nearest value, and it reports
 * not ready, with zero values, below two samples. Its window samples evenly spaced points over a
 * span clipped to the lap's distance range, refilling the caller's vectors. It also checks that
 * set_lap replaces whatever was built before.
 */
#include "core/analysis/channel_interpolator.h"

#include <gtest/gtest.h>

#include <memory>
#include <utility>
#include <vector>

namespace pistaro {
namespace {

// A lap from (distance, throttle) pairs in recording order; brake, speed and time follow from
// the throttle so that every channel is checked.
LapPtr lap_of(const std::vector<std::pair<double, double>>& points) {
  auto lap = std::make_shared<LapData>();
  // Each channel is a linear function of throttle (time 10t, speed 100t, brake 1-t), so one
  // expected throttle value fixes the expected value of all four channels.
  for (const auto& [d, t] : points)
    lap->samples.push_back({d, 10.0 * t, 100.0 * t, t, 1.0 - t, 0.0, 3, 5000.0});
  return lap;
}

// The window into fresh vectors.
ChannelWindow window_of(const ChannelInterpolator& interp, double center_m,
                        double half_window_m = LIVE_HALF_WINDOW_M, int points = 180) {
  ChannelWindow out;
  interp.window(out, center_m, half_window_m, points);
  return out;
}

void expect_empty(const ChannelWindow& w) {
  EXPECT_TRUE(w.distance.empty());
  EXPECT_TRUE(w.throttle.empty());
  EXPECT_TRUE(w.brake.empty());
  EXPECT_TRUE(w.speed.empty());
}

TEST(ChannelInterpolator, NotReadyBelowTwoPoints) {
  // A null lap, an empty lap and a one-sample lap all give zero values and an empty window.
  for (const LapPtr& lap : {LapPtr(), lap_of({}), lap_of({{5.0, 0.7}})}) {
    const ChannelInterpolator interp(lap);
    EXPECT_FALSE(interp.ready());
    const ChannelValues v = interp.at(5.0);
    EXPECT_EQ(v.throttle, 0.0);
    EXPECT_EQ(v.brake, 0.0);
    EXPECT_EQ(v.speed_kmh, 0.0);
    EXPECT_EQ(v.time_s, 0.0);
    expect_empty(window_of(interp, 5.0));
  }
}

TEST(ChannelInterpolator, OrdersByDistanceAndInterpolates) {
  // Recorded out of order, the samples are read as 0, 10, 20. For example, 2.5 lies a quarter of
  // the way from (0, 0.0) to (10, 1.0), giving 0.25; -3 and 25 clamp to the end values.
  const ChannelInterpolator interp(lap_of({{10.0, 1.0}, {0.0, 0.0}, {20.0, 0.0}}));
  ASSERT_TRUE(interp.ready());
  const std::vector<std::pair<double, double>> cases = {{5.0, 0.5},  {10.0, 1.0}, {15.0, 0.5},
                                                        {-3.0, 0.0}, {25.0, 0.0}, {2.5, 0.25}};
  for (const auto& [x, throttle] : cases) {
    const ChannelValues v = interp.at(x);
    EXPECT_DOUBLE_EQ(v.throttle, throttle) << x;
    EXPECT_DOUBLE_EQ(v.brake, 1.0 - throttle) << x;
    EXPECT_DOUBLE_EQ(v.speed_kmh, 100.0 * throttle) << x;
    EXPECT_DOUBLE_EQ(v.time_s, 10.0 * throttle) << x;
  }
}

TEST(ChannelInterpolator, RepeatedDistances) {
  // The two samples at 10 keep their recording order, so 0.2 closes the segment from 0 and 0.6
  // opens the segment to 20.
  const ChannelInterpolator interp(lap_of({{10.0, 0.2}, {10.0, 0.6}, {20.0, 1.0}, {0.0, 0.0}}));
  EXPECT_DOUBLE_EQ(interp.at(10.0).throttle, 0.6);  // the last of the repeats
  EXPECT_DOUBLE_EQ(interp.at(5.0).throttle, 0.1);   // the line arriving ends at the first
  EXPECT_DOUBLE_EQ(interp.at(15.0).throttle, 0.8);  // the line leaving starts at the last

  const ChannelInterpolator first(lap_of({{0.0, 0.3}, {0.0, 0.9}, {10.0, 0.9}}));
  EXPECT_DOUBLE_EQ(first.at(-5.0).throttle, 0.9);  // clamped to the last point at d[0]

  // Three samples at one distance still count as ready, but their span has no length, so no window
  // can be drawn from it.
  const ChannelInterpolator one_place(lap_of({{7.0, 0.1}, {7.0, 0.4}, {7.0, 0.3}}));
  EXPECT_TRUE(one_place.ready());
  for (double x : {-100.0, 7.0, 100.0}) EXPECT_DOUBLE_EQ(one_place.at(x).throttle, 0.3);
  expect_empty(window_of(one_place, 7.0));
}

TEST(ChannelInterpolator, WindowsAtTheEnds) {
  // Centre 0 with a half window of 120 starts at -120, which is clipped to the first distance 0.5.
  // The last point is pinned to exactly 120, so the loop compares only the evenly stepped ones.
  // Its throttle is 119.5/1999.5 along the rise from 0.5 to 2000.
  const ChannelInterpolator interp(lap_of({{0.5, 0.0}, {2000.0, 1.0}, {4200.0, 0.0}}));
  const ChannelWindow w = window_of(interp, 0.0);
  ASSERT_EQ(w.distance.size(), 180u);
  ASSERT_EQ(w.throttle.size(), 180u);
  ASSERT_EQ(w.brake.size(), 180u);
  ASSERT_EQ(w.speed.size(), 180u);
  EXPECT_EQ(w.distance.front(), 0.5);
  EXPECT_EQ(w.distance.back(), 120.0);
  const double step = (120.0 - 0.5) / 179.0;
  for (std::size_t i = 0; i + 1 < w.distance.size(); ++i) {
    EXPECT_EQ(w.distance[i], 0.5 + static_cast<double>(i) * step);
    EXPECT_DOUBLE_EQ(w.throttle[i], interp.at(w.distance[i]).throttle);
    EXPECT_DOUBLE_EQ(w.speed[i], interp.at(w.distance[i]).speed_kmh);
  }
  EXPECT_DOUBLE_EQ(w.throttle.back(), (120.0 - 0.5) / 1999.5);

  const ChannelWindow tail = window_of(interp, 4150.0);
  ASSERT_EQ(tail.distance.size(), 180u);
  EXPECT_EQ(tail.distance.front(), 4030.0);
  EXPECT_EQ(tail.distance.back(), 4200.0);
  EXPECT_DOUBLE_EQ(tail.throttle.back(), 0.0);

  expect_empty(window_of(interp, 5000.0));
  // The window is empty once its start reaches the last distance (4320 - 120 = 4200), or, at -500,
  // once its end (-380) falls below the first distance.
  expect_empty(window_of(interp, 4200.0 + 120.0));  // start equals the last distance
  expect_empty(window_of(interp, -500.0));

  // Three points over ±10 land on both ends and the centre.
  const ChannelWindow few = window_of(interp, 1000.0, 10.0, 3);
  EXPECT_EQ(few.distance, (std::vector<double>{990.0, 1000.0, 1010.0}));
}

TEST(ChannelInterpolator, WindowReusesAndClearsItsBuffers) {
  const ChannelInterpolator interp(lap_of({{0.0, 0.0}, {1000.0, 1.0}}));
  ChannelWindow out;
  interp.window(out, 500.0);
  ASSERT_EQ(out.distance.size(), 180u);
  const double* buffer = out.distance.data();
  interp.window(out, 600.0);
  // The second call reuses the storage the first one filled. Its span 480..720 ends at throttle
  // 720/1000 = 0.72.
  EXPECT_EQ(out.distance.data(), buffer);
  EXPECT_EQ(out.distance.front(), 480.0);
  EXPECT_DOUBLE_EQ(out.throttle.back(), 0.72);
  interp.window(out, 5000.0);
  expect_empty(out);
}

TEST(ChannelInterpolator, SetLapRebuilds) {
  ChannelInterpolator interp;
  EXPECT_FALSE(interp.ready());
  const LapPtr lap = lap_of({{0.0, 0.0}, {10.0, 1.0}});
  interp.set_lap(lap);
  EXPECT_EQ(interp.lap(), lap);
  EXPECT_DOUBLE_EQ(interp.at(5.0).throttle, 0.5);
  // Passing a null lap returns the interpolator to not ready, with zero values as before.
  interp.set_lap(nullptr);
  EXPECT_FALSE(interp.ready());
  EXPECT_EQ(interp.at(5.0).throttle, 0.0);
}

}  // namespace
}  // namespace pistaro
