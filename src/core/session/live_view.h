#pragma once

#include <cstdint>
#include <optional>
#include <string>
#include <vector>

#include "core/analysis/channel_interpolator.h"
#include "core/analysis/events.h"
#include "core/telemetry/telemetry_frame.h"

namespace pistaro {

// One corner as the live lap left it, against the reference.
struct CornerLine {
  std::string corner;  // "T3"
  // Time lost over the corner (positive: slower than the reference, as the delta).
  double time_delta_s = 0.0;
  std::string reason;   // the corner's verdict, "freou 14 m antes"; empty when none stands out
  double exit_m = 0.0;  // where the corner ends, and the line was made

  bool operator==(const CornerLine&) const = default;
};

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
  // Metres to the reference's next braking point, rounded up to LiveCoach::COUNTDOWN_STEP_M,
  // while the car is within LiveCoach::COUNTDOWN_M of it; absent elsewhere.
  std::optional<int> brake_countdown_m;
  // The car has just passed a braking point of the reference (within LiveCoach::MARK_M of it).
  bool brake_mark = false;
  // The newest corners the car has left, oldest first.
  std::vector<CornerLine> corner_lines;
  // Braking points of the reference the live car has passed since the session began: one more
  // each time it reaches one, so a listener can sound a cue when the count grows.
  std::uint32_t brake_cues = 0;

  bool operator==(const LiveView&) const = default;
};

}  // namespace pistaro
