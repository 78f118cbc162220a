/*
 * Builds a synthetic reference lap by sampling the demo pedal shape at evenly spaced fractions of
 * the lap and deriving each sample's speed from the pedals. Each reading is also fed through an
 * EventDetector, so the lap carries its own pedal events.
 */
#include "core/analysis/demo_reference.h"

#include <algorithm>

#include "core/analysis/events.h"
#include "core/telemetry/demo.h"

namespace pistaro {

LapData build_demo_reference(double track_length_m, double lap_time_s) {
  constexpr int STEPS = 900;
  EventDetector detector;
  LapData lap;
  lap.track = DEMO_TRACK;
  lap.car = DEMO_CAR;
  lap.lap_time_s = lap_time_s;
  lap.samples.reserve(STEPS);
  const TrackShape shape = demo_track_shape(track_length_m);
  for (int i = 0; i < STEPS; ++i) {
    const double p = static_cast<double>(i) / (STEPS - 1);
    const double distance = p * track_length_m;
    const double time = p * lap_time_s;
    const DemoPedals pedals = demo_pedal_shape(p);
    // Brake takes up to 160 km/h off 290 and a closed throttle 30 more, with a floor of 60. For
    // example, brake 1 and throttle 0 give 100 km/h, and full throttle with no brake gives 290.
    const double speed =
        std::max(60.0, 290.0 - pedals.brake * 160.0 - (1.0 - pedals.throttle) * 30.0);
    lap.samples.push_back(Sample{distance, time, speed, pedals.throttle, pedals.brake, 0.0,
                                 demo_gear(speed), 5000.0, shape.at(distance)});
    detector.update(distance, time, speed, pedals.throttle, pedals.brake);
    lap.max_speed_kmh = std::max(lap.max_speed_kmh, speed);
  }
  lap.events = detector.events();
  return lap;
}

}  // namespace pistaro
