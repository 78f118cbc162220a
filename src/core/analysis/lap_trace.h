#pragma once

#include <cmath>
#include <cstddef>
#include <vector>

#include "core/analysis/lap_data.h"

namespace pistaro {

// Ascending order with not-a-number last, so that kept NaN distances still sort and search under
// a strict weak order.
inline bool distance_less(double a, double b) noexcept {
  return a < b || (!std::isnan(a) && std::isnan(b));
}

// What becomes of samples whose distance is not a finite number: left out, as they cannot be
// placed on the track, or kept in order with the not-a-number ones last (the overlay's
// reference keeps what the file holds).
enum class NonFinite { Drop, Keep };

// A lap's channels as columns ordered by distance (stable, so repeats keep their recording
// order), read at any distance by piecewise-linear interpolation.
struct LapTrace {
  LapTrace() = default;
  explicit LapTrace(const LapData& lap, NonFinite non_finite = NonFinite::Drop);

  std::vector<double> distance, time, speed, throttle, brake, steering, gear, rpm;

  bool ready() const noexcept { return distance.size() >= 2; }
  std::size_t size() const noexcept { return distance.size(); }
  double first_m() const noexcept { return distance.front(); }
  double last_m() const noexcept { return distance.back(); }

  // The last index j at or after `from` with distance[j] <= d (not-a-number ranks above every
  // number), found by bisection; `from` when none is.
  std::size_t locate(double d, std::size_t from = 0) const noexcept;
  // The channel at d, clamped to the trace's ends; `j` a hint from locate() (0 searches).
  double at(const std::vector<double>& channel, double d) const noexcept;
  double at(const std::vector<double>& channel, double d, std::size_t j) const noexcept;
};

}  // namespace pistaro
