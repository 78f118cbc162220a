#pragma once

// Plausible laps for the web panel's tests, fixture server and benchmarks: a straight-and-corners
// speed profile along the track, pedals that follow it, the pedal events found by the detector.

#include <algorithm>
#include <cmath>
#include <string>
#include <vector>

#include "core/analysis/events.h"
#include "core/analysis/lap_data.h"
#include "core/telemetry/track_shape.h"

namespace pistaro::testing {

struct SyntheticLapRecipe {
  std::string track = "Interlagos";
  std::string car = "Formula Ultimate";
  double length_m = 4300.0;
  int sample_count = 3000;
  // Scales the whole lap's pace: 1.0 is the base lap, 1.01 is one per cent slower everywhere.
  double pace = 1.0;
  // Corner positions as fractions of the lap and their minimum speeds.
  std::vector<std::pair<double, double>> corners = {{0.08, 95.0},  {0.22, 140.0}, {0.37, 80.0},
                                                    {0.55, 160.0}, {0.71, 110.0}, {0.88, 70.0}};
  double created_at = 1'760'000'000.0;
  // Samples placed on a loop bent at the corners, for the track map.
  bool positions = false;
};

inline LapData synthetic_lap(const SyntheticLapRecipe& recipe) {
  LapData lap;
  lap.track = recipe.track;
  lap.car = recipe.car;
  lap.created_at = recipe.created_at;
  const double top_kmh = 290.0;
  const int n = std::max(recipe.sample_count, 2);
  const double step = recipe.length_m / (n - 1);
  double time_s = 0.0;
  double prev_speed = 0.0;
  EventDetector detector;
  // Every corner turns the loop the same way, the slow ones further.
  std::vector<TrackBend> bends;
  double slowness = 0.0;
  for (const auto& [at, min_kmh] : recipe.corners) slowness += top_kmh - min_kmh;
  for (const auto& [at, min_kmh] : recipe.corners) {
    bends.push_back({at, 0.025, 360.0 * (top_kmh - min_kmh) / slowness});
  }
  const TrackShape shape(recipe.length_m, bends);
  for (int i = 0; i < n; ++i) {
    const double d = step * i;
    double speed = top_kmh;
    for (const auto& [at, min_kmh] : recipe.corners) {
      const double gap = (d - at * recipe.length_m) / 180.0;
      speed -= (top_kmh - min_kmh) * std::exp(-gap * gap);
    }
    speed /= recipe.pace;
    const double slope = i == 0 ? 0.0 : speed - prev_speed;
    Sample s;
    s.distance_m = d;
    if (i > 0) time_s += step / std::max(speed / 3.6, 1.0);
    s.time_s = time_s;
    s.speed_kmh = speed;
    s.throttle = slope >= -0.05 ? std::clamp(0.55 + slope * 4.0, 0.0, 1.0) : 0.0;
    s.brake = slope < -0.35 ? std::clamp(-slope / 2.5, 0.0, 1.0) : 0.0;
    s.steering = std::sin(d / 300.0) * 0.3;
    s.gear = std::clamp<std::int64_t>(static_cast<std::int64_t>(speed / 45.0) + 1, 1, 7);
    s.rpm = 4000.0 + std::fmod(speed * 37.0, 4000.0);
    if (recipe.positions) s.position = shape.at(d);
    prev_speed = speed;
    for (const PilotEvent& e : detector.update(d, time_s, speed, s.throttle, s.brake)) {
      lap.events.push_back(e);
    }
    lap.max_speed_kmh = std::max(lap.max_speed_kmh, speed);
    lap.samples.push_back(s);
  }
  lap.lap_time_s = std::round(time_s * 1000.0) / 1000.0;
  return lap;
}

}  // namespace pistaro::testing
