#pragma once

#include <vector>

#include "core/telemetry/world_position.h"

namespace pistaro {

// One bend of a made-up track: where its middle lies (a fraction of the lap), how far it reaches
// on each side (also a fraction) and how far it turns, in degrees (positive to the left).
struct TrackBend {
  double at = 0.0;
  double half_width = 0.02;
  double turn_deg = 90.0;
};

// A closed line of a given length that turns at the given bends: the track of the sources that
// have no real one (the demo, the simulator), so that their laps draw a map. The bends' turns
// should add up to one loop (±360°); the gap the line still leaves at its start is spread along
// it, and the line is scaled to the length.
class TrackShape {
 public:
  TrackShape(double length_m, const std::vector<TrackBend>& bends);

  // The place at a lap distance; distances outside the lap wrap around it.
  WorldPosition at(double distance_m) const noexcept;
  double length_m() const noexcept { return length_m_; }

 private:
  double length_m_;
  // Evenly spaced along the line, the start repeated at the end.
  std::vector<WorldPosition> points_;
};

}  // namespace pistaro
