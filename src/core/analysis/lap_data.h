#pragma once

#include <cstdint>
#include <memory>
#include <optional>
#include <string>
#include <vector>

#include "core/analysis/events.h"
#include "core/telemetry/world_position.h"
#include "core/util/clock.h"

namespace pistaro {

struct Sample {
  double distance_m = 0.0;
  double time_s = 0.0;
  double speed_kmh = 0.0;
  double throttle = 0.0;
  double brake = 0.0;
  double steering = 0.0;
  std::int64_t gear = 0;
  double rpm = 0.0;
  // Where the car was, in the game's world frame; absent in laps recorded without it.
  std::optional<WorldPosition> position = std::nullopt;

  bool operator==(const Sample&) const = default;
};

// A recorded lap. Never changed after it is built, so the recorder, its interpolator and the
// library share one through LapPtr.
struct LapData {
  std::string track;
  std::string car;
  double lap_time_s = 0.0;
  std::vector<Sample> samples;
  std::vector<PilotEvent> events;
  double max_speed_kmh = 0.0;
  double created_at = wall_clock_now();
};

using LapPtr = std::shared_ptr<const LapData>;

}  // namespace pistaro
