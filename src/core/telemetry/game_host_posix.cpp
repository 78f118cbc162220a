/*
 * On this build the game's block is always reached through Proton.
 */
#include "core/telemetry/game_host.h"

namespace pistaro {

GameHost native_game_host() noexcept { return GameHost::PROTON; }

}  // namespace pistaro
