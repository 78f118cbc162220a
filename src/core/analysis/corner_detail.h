#pragma once

// Pedal and speed readings shared by the corner finder and the corner comparison.

#include <algorithm>
#include <cstddef>
#include <optional>
#include <vector>

#include "core/analysis/lap_trace.h"

namespace pistaro::corner_detail {

// Pedal travel that counts as braking, and as being back on the throttle.
inline constexpr double BRAKE_ON = 0.1;
inline constexpr double THROTTLE_ON = 0.5;

// The distance between samples i-1 and i where `channel` passes `level`.
inline double crossing(const LapTrace& t, const std::vector<double>& channel, std::size_t i,
                       double level) {
  if (i == 0) return t.distance[0];
  const double v0 = channel[i - 1];
  const double v1 = channel[i];
  const double d0 = t.distance[i - 1];
  const double d1 = t.distance[i];
  if (!(v1 != v0)) return d1;
  const double f = std::clamp((level - v0) / (v1 - v0), 0.0, 1.0);
  return d0 + (d1 - d0) * f;
}

// The index of the slowest sample with distance in [from, to]; absent when none lies there.
inline std::optional<std::size_t> slowest(const LapTrace& t, double from, double to) {
  std::optional<std::size_t> best;
  for (std::size_t i = t.locate(from); i < t.size() && t.distance[i] <= to; ++i) {
    if (t.distance[i] < from) continue;
    if (!best || t.speed[i] < t.speed[*best]) best = i;
  }
  return best;
}

// How far past a corner's exit the return to the throttle is looked for.
inline constexpr double THROTTLE_SEARCH_M = 300.0;

// The lowest speed over [from, to], the interpolated ends included.
inline double min_speed(const LapTrace& t, double from, double to) {
  double v = std::min(t.at(t.speed, from), t.at(t.speed, to));
  if (const auto i = slowest(t, from, to)) v = std::min(v, t.speed[*i]);
  return v;
}

// Where the lap is back on the throttle for the corner over [from, to]: from its slowest point
// there, forward to the first sample with the throttle open, or back to where it opened when it
// was open already (never back into braking or before `from`).
inline std::optional<double> throttle_on(const LapTrace& t, double from, double to) {
  const std::optional<std::size_t> apex = slowest(t, from, to);
  if (!apex) return std::nullopt;
  std::size_t i = *apex;
  if (t.throttle[i] >= THROTTLE_ON) {
    while (i > 0 && t.throttle[i - 1] >= THROTTLE_ON && t.brake[i - 1] < BRAKE_ON &&
           t.distance[i - 1] >= from) {
      --i;
    }
    return i > 0 && t.distance[i - 1] >= from ? crossing(t, t.throttle, i, THROTTLE_ON)
                                              : t.distance[i];
  }
  for (; i < t.size() && t.distance[i] <= to + THROTTLE_SEARCH_M; ++i) {
    if (t.throttle[i] >= THROTTLE_ON) return crossing(t, t.throttle, i, THROTTLE_ON);
  }
  return std::nullopt;
}

}  // namespace pistaro::corner_detail
