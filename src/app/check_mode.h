#pragma once

#include <functional>
#include <ostream>

#include "core/telemetry/game_host.h"
#include "core/telemetry/shared_memory.h"

namespace pistaro {

// How long check mode waits between two looks at the block's counter.
inline constexpr double CHECK_POLL_S = 0.05;

// Waits the given seconds; tests hand one that moves their clock (and their block) on instead.
using CheckSleep = std::function<void(double seconds)>;
void sleep_for_seconds(double seconds);

// Connects the reader and prints whether a live game can be read: the "not found" lines and
// status 1; a block whose counter does not move within the overlay's stale time (the game is gone
// and left its block or a mirror behind) and status 3; or the seven lines of the report and
// status 0. The hints name what `host` needs set up.
int run_check_mode(AMS2SharedMemoryReader& reader, std::ostream& out,
                   GameHost host = native_game_host(), const CheckSleep& sleep = sleep_for_seconds);

}  // namespace pistaro
