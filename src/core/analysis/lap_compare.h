#pragma once

#include <vector>

#include "core/analysis/lap_data.h"

namespace pistaro {

// Two laps read at the same distances: the overlaid channels and the running time delta of lap b
// to lap a (positive: b is behind).
struct LapComparison {
  std::vector<double> distance_m;
  std::vector<double> a_speed_kmh, a_throttle, a_brake, a_steering, a_gear, a_rpm;
  std::vector<double> b_speed_kmh, b_throttle, b_brake, b_steering, b_gear, b_rpm;
  std::vector<double> delta_s;
  // The track map's line at the same distances, from a's positions (b's when a has none); empty
  // when neither lap has any.
  std::vector<double> x_m, z_m;
  // b's lap time less a's when both have one, else the delta at the last common distance.
  double final_gap_s = 0.0;
};

// Reads both laps by piecewise-linear interpolation (the gear is the one engaged at the sample at
// or before the distance: there is no gear between two gears) at evenly spaced distances over the
// stretch that both cover, about one point per metre and at most `max_points`. Empty when the laps
// share no stretch (or either has fewer than two samples).
LapComparison compare_laps(const LapPtr& a, const LapPtr& b, int max_points = 4000);

// The final gap of b to a: b's lap time less a's when both have one, else the running delta at
// the last distance both laps cover.
double final_gap(const LapData& a, const LapData& b, double delta_at_end_s) noexcept;

}  // namespace pistaro
