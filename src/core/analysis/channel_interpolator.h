#pragma once

#include <vector>

#include "core/analysis/lap_data.h"
#include "core/analysis/lap_trace.h"

namespace pistaro {

// Half the width of the stretch of track the overlay shows around the car, in metres: the live
// window, the reference window and the canvas's x axis all use it.
inline constexpr double LIVE_HALF_WINDOW_M = 120.0;

struct ChannelValues {
  double throttle = 0.0;
  double brake = 0.0;
  double speed_kmh = 0.0;
  double time_s = 0.0;
};

// Distances and the reference throttle, brake and speed there; all four of equal length.
struct ChannelWindow {
  std::vector<double> distance;
  std::vector<double> throttle;
  std::vector<double> brake;
  std::vector<double> speed;
};

// Reads the reference lap at any distance by piecewise-linear interpolation over its samples
// ordered by distance (stable, so repeats keep their recording order).
class ChannelInterpolator {
 public:
  explicit ChannelInterpolator(LapPtr lap = nullptr);

  void set_lap(LapPtr lap);
  const LapPtr& lap() const noexcept { return lap_; }
  bool ready() const noexcept { return trace_.ready(); }

  ChannelValues at(double distance_m) const;
  // `points` evenly spaced samples of the reference over center_m ± half_window_m, cut to the
  // lap's own distances; empty when that leaves nothing. Written into `out`, whose vectors are
  // reused (the refresh tick keeps one).
  void window(ChannelWindow& out, double center_m, double half_window_m = LIVE_HALF_WINDOW_M,
              int points = 180) const;

 private:
  LapPtr lap_;
  LapTrace trace_;
};

}  // namespace pistaro
