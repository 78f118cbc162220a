#pragma once

#include <ostream>

#include "core/telemetry/shared_memory.h"

namespace pistaro {

// Connects the reader once and prints whether the game's shared memory can be read: the four
// "not found" lines and status 1, or the seven lines of the report and status 0.
int run_check_mode(AMS2SharedMemoryReader& reader, std::ostream& out);

}  // namespace pistaro
