#pragma once

#include <string>
#include <vector>

#include "core/analysis/events.h"
#include "core/analysis/lap_data.h"
#include "core/telemetry/telemetry_frame.h"

namespace pistaro {

// A lap the recorder saw end, as it was at the roll-over frame.
struct FinishedLap {
  std::vector<Sample> samples;
  std::vector<PilotEvent> events;
  std::string track;
  std::string car;
  double track_length_m = 0.0;
  bool invalidated = false;
  // The last lap time the roll-over frame showed, or 0.0 when it was not positive.
  double prev_official_s = 0.0;
  // The lap ended by a fall of the distance alone: it is dropped unless the game times it.
  bool needs_official = false;
};

// From the roll-over to the committed lap: holds the finished lap for a few connected frames
// until the game shows its official time, then checks it, times it and builds the stored lap.
class LapFinalisation {
 public:
  explicit LapFinalisation(int min_samples) : min_samples_(min_samples) {}

  // The finished lap replaces any pending one and waits for its time.
  void queue(FinishedLap lap);
  // Counts the pending lap down on a connected frame. Returns the lap when it is committed on
  // this frame and passes every check; null otherwise (still waiting, dropped, or none pending).
  LapPtr step(const TelemetryFrame& frame);
  // Discards the pending lap.
  void clear();
  bool pending() const noexcept { return wait_ > 0; }

 private:
  LapPtr _commit(double official_time);

  int min_samples_;
  FinishedLap lap_;
  // Frames left to wait; 0 means that no lap is pending.
  int wait_ = 0;
};

}  // namespace pistaro
