#pragma once

#include <optional>
#include <string>
#include <string_view>

#include "core/analysis/lap_trace.h"

namespace pistaro {

struct Corner;

// What one lap did at one corner: the measures two laps are compared by.
struct CornerReading {
  std::optional<double> brake_m;  // where it starts braking; absent when it only lifts
  double min_speed_kmh = 0.0;
  std::optional<double> throttle_on_m;  // back on the throttle; absent when not near the corner
  double exit_speed_kmh = 0.0;
  double coast_s = 0.0;  // time with neither pedal, from coast_from_m to the exit
};

// Reads the lap at a track corner. `brake_m` is the lap's own braking point for it (from
// corners_of_lap), `coast_from_m` where coasting starts to count (some way before the corner,
// never before the previous corner's exit). Only the lap up to a little past the corner's exit
// is read, so a lap still being driven can be read at a corner it has left.
CornerReading read_corner(const LapTrace& lap, const Corner& corner, std::optional<double> brake_m,
                          double coast_from_m);

// How far before a corner's start coasting counts for it.
inline constexpr double COAST_LOOKBACK_M = 200.0;

// The main reason lap b differs from lap a at a corner, in the direction of the time it lost
// (or gained) there.
enum class VerdictReason {
  BRAKED_EARLIER,
  BRAKED_LATER,
  MORE_COASTING,
  LESS_COASTING,
  LOWER_MINIMUM,
  HIGHER_MINIMUM,
  LATER_THROTTLE,
  EARLIER_THROTTLE,
  LOWER_EXIT,
  HIGHER_EXIT,
};

struct CornerVerdict {
  VerdictReason reason = VerdictReason::LOWER_MINIMUM;
  // The reason's size, positive, in its unit: metres (braking, throttle), km/h (minimum, exit),
  // seconds (coasting).
  double figure = 0.0;
  std::string text;  // "freou 14 m antes", Portuguese, with its figure
};

// "braked_earlier" … "higher_exit".
std::string_view verdict_reason_value(VerdictReason reason) noexcept;

// One main reason per corner from the two readings and the time b lost there (negative: gained).
// The measures are taken in the corner's order (braking, coasting, the minimum, the throttle,
// the exit): the first that points the way the time went and stands out is the cause, the later
// ones its consequences. Braking later counts as a loss only when the minimum paid for it.
// Absent when the time is even or nothing stands out. A plain function of the readings: it can
// be called corner by corner while a lap is driven.
std::optional<CornerVerdict> corner_verdict(const CornerReading& a, const CornerReading& b,
                                            double time_delta_s);

}  // namespace pistaro
