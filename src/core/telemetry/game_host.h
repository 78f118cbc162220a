#pragma once

#include <string_view>

namespace pistaro {

// How the game's block reaches this build: the game's own named mapping (Windows), or a mirror
// in /dev/shm that pistaro-proton's bridge keeps while the game runs under Proton (Linux). The
// hints shown when no game is found name what the player must set up on that host.
enum class GameHost { WINDOWS, PROTON };

GameHost native_game_host() noexcept;

// What to put in Steam's launch options for the bridge to run beside the game.
inline constexpr std::string_view PROTON_LAUNCH_OPTION = "pistaro-proton %command%";

// The overlay's status line while no game is found: the in-game setting, and under Proton the
// launch option too, short enough for the overlay's first width.
constexpr std::string_view game_not_detected_status(GameHost host) {
  return host == GameHost::PROTON
             ? "Sem AMS2 \u00b7 Shared Memory = Project CARS 2 \u00b7 pistaro-proton %command%"
             : "AMS2 n\u00e3o detectado \u00b7 Shared Memory = Project CARS 2";
}

}  // namespace pistaro
