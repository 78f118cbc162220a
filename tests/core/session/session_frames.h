#pragma once

#include <cstdint>

#include "core/telemetry/telemetry_frame.h"

namespace pistaro::testing {

// A connected frame of Interlagos in the given game state, at a lap distance, with the game's
// best lap at 90 s.
inline TelemetryFrame frame_in(std::int64_t game_state, double distance_m = 0.0) {
  TelemetryFrame f;
  f.connected = true;
  f.game_state = game_state;
  f.track = "Interlagos";
  f.car = "Formula Trainer";
  f.lap_distance_m = distance_m;
  f.best_lap_time_s = 90.0;
  return f;
}

}  // namespace pistaro::testing
