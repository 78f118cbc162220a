#include "core/analysis/lap_trace.h"

#include <gtest/gtest.h>

#include <cmath>
#include <limits>
#include <vector>

namespace pistaro {
namespace {

constexpr double UNBOUNDED = std::numeric_limits<double>::infinity();
constexpr double NOT_A_NUMBER = std::numeric_limits<double>::quiet_NaN();

// A lap whose throttle numbers the samples in recording order, so the columns' order shows.
LapData lap_at(const std::vector<double>& distances) {
  LapData lap;
  for (std::size_t i = 0; i < distances.size(); ++i) {
    Sample s;
    s.distance_m = distances[i];
    s.throttle = static_cast<double>(i);
    s.gear = static_cast<std::int64_t>(i);
    lap.samples.push_back(s);
  }
  return lap;
}

// Samples off the track are left out of the analysis' traces and kept, in order and NaN
// last, in the overlay's reference; repeats keep their recording order either way.
TEST(LapTrace, OrdersByDistanceAndPlacesSamplesOffTheTrackAsAsked) {
  const LapData lap = lap_at({30.0, NOT_A_NUMBER, 10.0, UNBOUNDED, 20.0, -UNBOUNDED, 10.0});
  struct Case {
    NonFinite mode;
    std::vector<double> distance;
    std::vector<double> order;  // the recording index of each column entry
  };
  const Case cases[] = {
      {NonFinite::Drop, {10.0, 10.0, 20.0, 30.0}, {2, 6, 4, 0}},
      {NonFinite::Keep,
       {-UNBOUNDED, 10.0, 10.0, 20.0, 30.0, UNBOUNDED, NOT_A_NUMBER},
       {5, 2, 6, 4, 0, 3, 1}},
  };
  for (const Case& c : cases) {
    const LapTrace trace(lap, c.mode);
    ASSERT_EQ(trace.size(), c.distance.size());
    for (std::size_t i = 0; i < c.distance.size(); ++i) {
      if (std::isnan(c.distance[i])) {
        EXPECT_TRUE(std::isnan(trace.distance[i])) << i;
      } else {
        EXPECT_EQ(trace.distance[i], c.distance[i]) << i;
      }
      EXPECT_EQ(trace.throttle[i], c.order[i]) << i;
      EXPECT_EQ(trace.gear[i], c.order[i]) << i;
    }
  }
}

TEST(LapTrace, LocatesUnderTheSameOrderWithNaNLast) {
  const LapTrace trace(lap_at({0.0, 10.0, NOT_A_NUMBER, 20.0}), NonFinite::Keep);
  EXPECT_EQ(trace.locate(-5.0), 0u);
  EXPECT_EQ(trace.locate(15.0), 1u);
  EXPECT_EQ(trace.locate(20.0), 2u);
  EXPECT_EQ(trace.locate(25.0, 1), 2u);
  EXPECT_EQ(trace.locate(NOT_A_NUMBER), 3u);
}

}  // namespace
}  // namespace pistaro
