#pragma once

#include <optional>
#include <string>
#include <vector>

#include "core/analysis/lap_data.h"
#include "core/analysis/lap_trace.h"

namespace pistaro {

// A corner of a lap: from the point where braking begins, through the slowest point, to the
// exit, with the lap's speeds there.
struct Corner {
  std::string name;  // "T1", "T2" … in track order
  double start_m = 0.0;
  double apex_m = 0.0;
  double end_m = 0.0;
  double entry_speed_kmh = 0.0;
  double min_speed_kmh = 0.0;
  double exit_speed_kmh = 0.0;
};

// The corners of a lap: each braking zone that slows the car, zones that run into each other
// taken as one, brake blips that do not slow it ignored; a straight without braking is no
// corner. The thresholds are in metres and km/h, never in samples, so laps of one track and car
// recorded at other rates find the same corners.
std::vector<Corner> find_corners(const LapTrace& lap);
std::vector<Corner> find_corners(const LapData& lap);

// One corner of lap a against lap b, all differences b − a.
struct CornerComparison {
  Corner corner;  // lap a's corner
  // Change of the running delta from entry to exit: positive, b lost time here.
  double time_delta_s = 0.0;
  // Where b starts braking less where a does (b later: positive); absent when either does not
  // brake for this corner.
  std::optional<double> brake_point_diff_m;
  double min_speed_diff_kmh = 0.0;
  // Where b is back on the throttle less where a is (b later: positive); absent when either
  // does not get back on the throttle near the corner.
  std::optional<double> throttle_on_diff_m;
  double exit_speed_diff_kmh = 0.0;
};

// Compares b with a at a's corners (a is the reference, so the rows are the same corners for
// every lap compared with it). Empty when either lap has fewer than two samples.
std::vector<CornerComparison> compare_corners(const LapTrace& a, const LapTrace& b);
std::vector<CornerComparison> compare_corners(const LapData& a, const LapData& b);

}  // namespace pistaro
