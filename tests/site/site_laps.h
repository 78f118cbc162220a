#pragma once

// Laps for the site's tests, fixture and screenshots: the demo reference lap's pedals and speeds,
// driven by each pilot at their own pace and with their own corners, its times following its
// speeds so that each pilot's strong corners show in the sector times.

#include <algorithm>
#include <cmath>
#include <string>

#include "core/analysis/demo_reference.h"
#include "core/analysis/events.h"
#include "core/analysis/lap_data.h"

namespace pistaro::testing {

// The demo lap with its speeds divided by `pace` and raised or lowered by up to `style` km/h in
// alternate stretches of the track, driven at `created_at`.
inline LapData league_lap(const std::string& track, const std::string& car, double pace,
                          double created_at, double style = 0.0) {
  const LapData demo = build_demo_reference(4200.0, 91.4);
  LapData lap;
  lap.track = track;
  lap.car = car;
  lap.created_at = created_at;
  EventDetector detector;
  double time_s = 0.0;
  // A style also moves where the pilot brakes and gets back on the throttle: the pedals and
  // speeds are taken a few samples (about 4.7 m each) earlier or later.
  const auto shift = static_cast<std::ptrdiff_t>(std::lround(style / 3.0));
  const auto last = static_cast<std::ptrdiff_t>(demo.samples.size()) - 1;
  for (std::size_t i = 0; i < demo.samples.size(); ++i) {
    Sample s = demo.samples[i];
    const Sample& shape = demo.samples[static_cast<std::size_t>(
        std::clamp(static_cast<std::ptrdiff_t>(i) + shift, std::ptrdiff_t{0}, last))];
    s.throttle = shape.throttle;
    s.brake = shape.brake;
    s.speed_kmh = std::max(50.0, shape.speed_kmh / pace + style * std::sin(s.distance_m / 350.0));
    if (i > 0) {
      const Sample& before = lap.samples.back();
      const double mean_mps = (s.speed_kmh + before.speed_kmh) / 2.0 / 3.6;
      time_s += (s.distance_m - before.distance_m) / mean_mps;
    }
    s.time_s = time_s;
    s.steering = 0.4 * std::sin(s.distance_m / 240.0) * (s.brake > 0.0 ? 1.0 : 0.45);
    s.rpm = 4200.0 + std::fmod(s.speed_kmh * 41.0, 3600.0);
    lap.max_speed_kmh = std::max(lap.max_speed_kmh, s.speed_kmh);
    detector.update(s.distance_m, s.time_s, s.speed_kmh, s.throttle, s.brake);
    lap.samples.push_back(s);
  }
  lap.events = detector.events();
  lap.lap_time_s = std::round(time_s * 1000.0) / 1000.0;
  return lap;
}

}  // namespace pistaro::testing
