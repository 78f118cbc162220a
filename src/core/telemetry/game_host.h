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

}  // namespace pistaro
