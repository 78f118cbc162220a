#pragma once

#include <cstdint>
#include <optional>
#include <string>

#include "core/telemetry/world_position.h"

namespace pistaro {

// Game states, with the game's own values.
inline constexpr std::int64_t GAME_EXITED = 0;
inline constexpr std::int64_t GAME_FRONT_END = 1;
inline constexpr std::int64_t GAME_INGAME_PLAYING = 2;
inline constexpr std::int64_t GAME_INGAME_PAUSED = 3;
inline constexpr std::int64_t GAME_INGAME_INMENU_TIME_TICKING = 4;
inline constexpr std::int64_t GAME_INGAME_RESTARTING = 5;
inline constexpr std::int64_t GAME_INGAME_REPLAY = 6;
inline constexpr std::int64_t GAME_FRONT_END_REPLAY = 7;

// One normalised snapshot of the player's car and session. A default-constructed frame is the
// not-connected frame that a source returns when it has no live data.
struct TelemetryFrame {
  bool connected = false;
  std::int64_t game_state = GAME_EXITED;
  std::int64_t version = 0;
  std::string track;
  std::string car;
  double lap_distance_m = 0.0;
  double track_length_m = 0.0;
  std::int64_t current_lap = 0;
  double current_time_s = 0.0;  // -1.0 when the source has no valid lap time
  double last_lap_time_s = 0.0;
  double best_lap_time_s = -1.0;
  bool lap_invalidated = false;
  double speed_mps = 0.0;
  double speed_kmh = 0.0;
  double throttle = 0.0;
  double brake = 0.0;
  double clutch = 0.0;
  double steering = 0.0;
  std::int64_t gear = 0;
  double rpm = 0.0;
  double max_rpm = 0.0;
  std::int64_t sequence = 0;
  // The followed car's place on the ground plane; absent when the source has none.
  std::optional<WorldPosition> position = std::nullopt;

  bool in_session() const noexcept;
  bool driving() const noexcept;

  bool operator==(const TelemetryFrame&) const = default;
};

TelemetryFrame not_connected_frame();

}  // namespace pistaro
