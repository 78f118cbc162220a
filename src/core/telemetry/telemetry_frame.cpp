/*
 * In a session covers game states 2 through 5, paused and in-menu included; driving needs state 2;
 * both need connected.
 */
#include "core/telemetry/telemetry_frame.h"

namespace pistaro {

bool TelemetryFrame::in_session() const noexcept {
  return connected && game_state >= GAME_INGAME_PLAYING && game_state <= GAME_INGAME_RESTARTING;
}

bool TelemetryFrame::driving() const noexcept {
  return connected && game_state == GAME_INGAME_PLAYING;
}

TelemetryFrame not_connected_frame() { return TelemetryFrame{}; }

}  // namespace pistaro
