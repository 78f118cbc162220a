// The benchmarks' synthetic driving: frame i of a lap driven at 30 frames a second, with a sine
// that switches between full throttle and hard braking, and a reference lap of the same track.
#pragma once

#include <cmath>
#include <memory>
#include <string>

#include "core/analysis/lap_data.h"
#include "core/telemetry/telemetry_frame.h"

namespace pistaro::bench {

struct BenchLap {
  std::string track;
  std::string car;
  double track_m = 0.0;
  int frames = 0;           // frames the lap is driven in
  double phase_step = 0.0;  // radians of the pedal sine a frame
};

inline TelemetryFrame lap_frame(const BenchLap& lap, int i) {
  TelemetryFrame f;
  f.connected = true;
  f.game_state = GAME_INGAME_PLAYING;
  f.track = lap.track;
  f.car = lap.car;
  f.track_length_m = lap.track_m;
  f.current_lap = 1;
  f.lap_distance_m = i * (lap.track_m / lap.frames);
  f.current_time_s = i / 30.0;
  const double phase = std::sin(i * lap.phase_step);
  f.throttle = phase > 0 ? 1.0 : 0.0;
  f.brake = phase < -0.8 ? 0.9 : 0.0;
  f.speed_kmh = 150.0 + 50.0 * phase;
  f.gear = 4;
  f.rpm = 7000.0;
  return f;
}

// A reference lap of 3,000 evenly spaced samples over the lap's track, `seconds_per_sample` apart.
inline LapPtr reference_lap(const BenchLap& lap, double lap_time_s, double seconds_per_sample) {
  auto out = std::make_shared<LapData>();
  out->track = lap.track;
  out->car = lap.car;
  out->lap_time_s = lap_time_s;
  for (int i = 0; i < 3000; ++i) {
    Sample s;
    s.distance_m = i * (lap.track_m / 3000);
    s.time_s = i * seconds_per_sample;
    s.speed_kmh = 160.0 + 40.0 * std::sin(i * 0.02);
    s.throttle = std::sin(i * 0.02) > 0 ? 1.0 : 0.2;
    // Braking points for the coach's countdown, as the driven laps have them.
    s.brake = std::sin(i * 0.02) < -0.8 ? 0.9 : 0.0;
    out->samples.push_back(s);
  }
  return out;
}

}  // namespace pistaro::bench
