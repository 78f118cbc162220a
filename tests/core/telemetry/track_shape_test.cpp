#include "core/telemetry/track_shape.h"

#include <gtest/gtest.h>

#include <algorithm>
#include <cmath>

#include "core/analysis/demo_reference.h"
#include "core/telemetry/demo.h"

namespace pistaro {
namespace {

double gap(const WorldPosition& a, const WorldPosition& b) {
  return std::hypot(a.x_m - b.x_m, a.z_m - b.z_m);
}

// The line a made-up track is drawn with: closed, as long as the lap, and bent at the bends
// only, so that the straights between them stay straight.
TEST(TrackShape, AClosedLoopOfTheLapsLengthBentAtItsBends) {
  const double length = 4200.0;
  const TrackShape shape = demo_track_shape(length);
  EXPECT_LT(gap(shape.at(0.0), shape.at(length)), 1e-6);
  EXPECT_LT(gap(shape.at(-100.0), shape.at(length - 100.0)), 1e-6);
  double drawn = 0.0;
  double x0 = 0.0, x1 = 0.0, z0 = 0.0, z1 = 0.0;
  for (int i = 0; i < 4200; ++i) {
    const WorldPosition p = shape.at(i);
    drawn += gap(p, shape.at(i + 1.0));
    x0 = std::min(x0, p.x_m);
    x1 = std::max(x1, p.x_m);
    z0 = std::min(z0, p.z_m);
    z1 = std::max(z1, p.z_m);
  }
  EXPECT_NEAR(drawn, length, 5.0);
  // Four quarter turns make a loop of four sides, not a line folded on itself.
  EXPECT_GT(x1 - x0, 600.0);
  EXPECT_GT(z1 - z0, 600.0);
  // Between the corners at 0.42 and 0.68 of the lap (bent over their braking zones) the line runs
  // straight: its middle point lies on the way from one end to the other. Through a corner it
  // does not.
  const auto bent = [&](double from, double to) {
    const WorldPosition a = shape.at(from * length);
    const WorldPosition m = shape.at((from + to) / 2.0 * length);
    const WorldPosition b = shape.at(to * length);
    return gap(a, m) + gap(m, b) - gap(a, b);
  };
  EXPECT_LT(bent(0.46, 0.60), 0.01);
  EXPECT_GT(bent(0.13, 0.19), 10.0);
}

TEST(TrackShape, TheDemoSourceAndItsReferenceDriveTheSameLine) {
  double now = 0.0;
  DemoTelemetrySource source(4200.0, 92.0, [&] { return now; });
  const LapData reference = build_demo_reference();
  const TrackShape shape = demo_track_shape(4200.0);
  for (double t : {0.0, 10.0, 33.3, 91.9}) {
    now = t;
    const TelemetryFrame f = source.read();
    ASSERT_TRUE(f.position.has_value()) << t;
    EXPECT_EQ(*f.position, shape.at(f.lap_distance_m)) << t;
  }
  for (const Sample& s : reference.samples) {
    ASSERT_TRUE(s.position.has_value());
    EXPECT_EQ(*s.position, shape.at(s.distance_m));
  }
}

}  // namespace
}  // namespace pistaro
