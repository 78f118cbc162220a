#pragma once

#include <cstdint>
#include <optional>
#include <string>
#include <vector>

#include "core/analysis/channel_interpolator.h"
#include "core/analysis/events.h"
#include "core/telemetry/telemetry_frame.h"

namespace pistaro {

// Everything the overlay shows after one tick of the live session, as one value. Whoever draws it
// compares the part it draws with the one drawn last and redraws only what differs; a new part is
// a new field here and a new part of the picture there.
struct LiveView {
  // The frame read on the tick: the header shows its track and car, the stats its speed, lap time
  // and gear, and the status line its distance.
  TelemetryFrame frame;
  // The current lap's samples within LIVE_HALF_WINDOW_M of the car, centred on the car.
  ChannelWindow live;
  // The reference lap over the same stretch.
  ChannelWindow reference;
  // Time to the reference at the car, in seconds (positive: slower); absent without a reference.
  std::optional<double> delta_s;
  // The newest pedal events, oldest first.
  std::vector<PilotEvent> events;
  // The reference lap's time whenever there is a reference, whatever its value, else the game's
  // best; the overlay shows the game's best instead when this is 0 or less.
  double reference_lap_time = -1.0;
  std::string status;
  // Braking points of the reference the live car has passed since the session began: one more
  // each time it reaches one, so a listener can sound a cue when the count grows.
  std::uint32_t brake_cues = 0;

  bool operator==(const LiveView&) const = default;
};

}  // namespace pistaro
