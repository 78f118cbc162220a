#pragma once

#include <cstddef>
#include <vector>

#include "core/analysis/lap_data.h"

namespace pistaro {

// A lap's channels as columns ordered by distance (stable, so repeats keep their recording
// order), read at any distance by piecewise-linear interpolation. Samples whose distance is not
// a finite number are left out: they cannot be placed on the track.
struct LapTrace {
  LapTrace() = default;
  explicit LapTrace(const LapData& lap);

  std::vector<double> distance, time, speed, throttle, brake, steering, gear, rpm;

  bool ready() const noexcept { return distance.size() >= 2; }
  std::size_t size() const noexcept { return distance.size(); }
  double first_m() const noexcept { return distance.front(); }
  double last_m() const noexcept { return distance.back(); }

  // The last index j at or after `from` with distance[j] <= d; `from` when none is.
  std::size_t locate(double d, std::size_t from = 0) const noexcept;
  // The channel at d, clamped to the trace's ends; `j` a hint from locate() (0 searches).
  double at(const std::vector<double>& channel, double d) const noexcept;
  double at(const std::vector<double>& channel, double d, std::size_t j) const noexcept;
};

}  // namespace pistaro
