#pragma once

#include <array>
#include <cstddef>
#include <cstdint>
#include <string>
#include <vector>

#include "core/telemetry/track_shape.h"

namespace pistaro::sim {

// The simulated track's corners, T1… in lap order.
inline constexpr std::size_t SIM_CORNERS = 5;

// One lap braking elsewhere for one corner: `metres` later (negative: earlier), reaching the
// same slowest speed at the same place.
struct BrakeShift {
  int lap = 0;
  int corner = 0;  // 1 … SIM_CORNERS
  double metres = 0.0;
};

struct SimOptions {
  std::string name = "$pcars2$";
  std::string track = "Sim Interlagos";
  std::string car = "Sim Stock Car";
  double length_m = 4300.0;
  double lap_time_s = 95.0;
  int laps = 0;                 // 0: endless
  int invalid_lap = 0;          // the lap number flagged invalid; 0: none
  double menu_seconds = 0.0;    // time in the game's menus before the session
  double stall_after_s = -1.0;  // from then on the block stands still, kept; below 0: never
  std::vector<BrakeShift> brake_shifts;
  std::uint32_t version = 14;
  // Recordings (Linux build): copy an existing block into a file, or publish a file again.
  std::string record_path;
  std::string replay_path;
  double replay_speed = 1.0;
};

// A car lapping a track with a few corners at a speed profile scaled to the requested lap time:
// full throttle on the straights, braking into each corner, throttle back on out of it.
class SimCar {
 public:
  explicit SimCar(const SimOptions& options);

  void advance(double dt_s);
  // True once the requested laps are done and a second of the next lap has been shown, so that a
  // reader sees the last lap's official time.
  bool finished() const;
  // Writes the record into the block as the game does: the counter odd while writing, even after.
  void publish(std::byte* block);

 private:
  double speed_shape(double fraction) const;
  double speed_mps() const;
  // Takes up the braking of the lap now driven.
  void _shape_lap();

  SimOptions options_;
  TrackShape shape_;
  double top_speed_mps_ = 0.0;
  // The share of the lap each corner's braking takes before its apex, on the lap now driven.
  std::array<double, SIM_CORNERS> entry_widths_{};
  double clock_s_ = 0.0;
  double distance_m_ = 0.0;
  double lap_clock_s_ = 0.0;
  std::uint32_t lap_ = 1;
  int laps_done_ = 0;
  double done_for_s_ = 0.0;
  // -1 is the game's "no time yet": a 0 would show as a lap time of 0:00.000 in the overlay.
  float last_lap_s_ = -1.0f;
  float best_lap_s_ = -1.0f;
  std::uint32_t sequence_ = 0;
};

}  // namespace pistaro::sim
