#pragma once

#include <optional>
#include <string>
#include <string_view>

#include "core/formats/channel_lap.h"

namespace pistaro {

// One lap of a MoTeC log, with the log's own names for where, what and who.
struct LdLap {
  ChannelLap lap;
  std::string venue;
  std::string vehicle;
  std::string driver;
  int lap_number = 0;  // as the analysis counts (1 is the out-lap); 0 for a log without beacons
};

// The lap of a .ld log (with the beacons of its .ldx, when there is one) chosen by its beacons:
// the one numbered `lap_number` (as the analysis counts them), or else the fastest lap between two
// beacons; a log without beacons is taken whole. The lap's channels are resampled by linear
// interpolation onto the times of the speed channel. Throws ImportError.
LdLap read_ld_lap(std::string_view ld, std::optional<std::string_view> ldx,
                  std::optional<int> lap_number = std::nullopt);

// Whether the bytes begin as a .ld log does.
bool looks_like_ld(std::string_view bytes);

}  // namespace pistaro
