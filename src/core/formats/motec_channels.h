#pragma once

#include <optional>
#include <string>
#include <string_view>
#include <vector>

#include "core/formats/channel_lap.h"

namespace pistaro {

// One channel as a MoTeC file (the .ld or i2's CSV export) names it, in the file's units.
struct SourceChannel {
  std::string name;
  std::string unit;
  std::vector<double> values;
};

enum class LapChannelKind { time, distance, speed, throttle, brake, steering, gear, rpm, x, z };

// What a channel of this name holds when a lap is built from it (under the names i2 and the
// usual loggers give time, distance, speed, pedals, steering, gear and rpm); absent for others.
std::optional<LapChannelKind> lap_channel_kind(std::string_view name);
inline bool is_lap_channel(std::string_view name) { return lap_channel_kind(name).has_value(); }

// Picks the lap's channels among the file's by name (case aside; where several name the same
// thing, the one i2 prefers) and converts them to the units of a Sample. Throws ImportError for a
// unit it cannot convert.
LapChannels lap_channels_from(std::vector<SourceChannel> channels);

}  // namespace pistaro
