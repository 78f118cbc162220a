#pragma once

#include <cstddef>
#include <string>
#include <vector>

#include "core/analysis/lap_data.h"

namespace pistaro {

// The fewest samples an imported lap may have: the recorder keeps no shorter lap either.
inline constexpr std::size_t MIN_IMPORT_SAMPLES = 80;

// A lap's channels as another tool's file holds them, already in the units of a Sample (km/h,
// pedals and steering as fractions); an empty channel is one the file does not have. Time or
// distance may be missing, not both; speed is always needed.
struct LapChannels {
  std::vector<double> time_s;
  std::vector<double> distance_m;
  std::vector<double> speed_kmh;
  std::vector<double> throttle;
  std::vector<double> brake;
  std::vector<double> steering;
  std::vector<double> gear;
  std::vector<double> rpm;
  // Where the car was in the game's world frame; both or neither.
  std::vector<double> x_m;
  std::vector<double> z_m;
};

// What the channels became: the lap (track and car left empty) and which of its axes were
// derived from the speed.
struct ChannelLap {
  LapData lap;
  bool distance_derived = false;
  bool time_derived = false;
};

// Checks the channels (equal lengths, finite values, enough samples, time and distance that never
// run back, a lap time of a driven lap) and builds the lap: distance and time start at 0, the
// missing one is integrated from the speed, samples closer than the recorder's spacing are merged,
// pedals are clamped to 0–1, gears rounded, events detected as the recorder detects them.
// Throws ImportError with the reason.
ChannelLap lap_from_channels(const LapChannels& channels);

// Fills a lap's summary values from its samples: the top speed and the events along it.
void complete_imported_lap(LapData& lap);

}  // namespace pistaro
