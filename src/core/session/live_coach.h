#pragma once

#include <cstddef>
#include <cstdint>
#include <deque>
#include <optional>
#include <string>
#include <vector>

#include "core/analysis/corners.h"
#include "core/analysis/lap_data.h"
#include "core/analysis/lap_trace.h"
#include "core/session/live_view.h"
#include "core/telemetry/telemetry_frame.h"

namespace pistaro {

// "T3 +0.12 s · freou 14 m antes": the corner, the time it lost (− gained) and the reason.
std::string corner_line_text(const CornerLine& line);

// The coach beside the live session: the reference's corners and braking points, worked out once
// for each reference; a countdown to its next braking point, found by distance on every tick;
// each corner of the live lap compared with the reference once, as the car leaves it; and after
// the lap, the two corners that cost the most.
class LiveCoach {
 public:
  // The countdown starts this far before a braking point of the reference, in steps of this many
  // metres (a number a driver can read at a glance, as the boards beside a track).
  static constexpr double COUNTDOWN_M = 150.0;
  static constexpr int COUNTDOWN_STEP_M = 10;
  // The mark stays for this much track after the braking point.
  static constexpr double MARK_M = 30.0;
  // Corner lines kept.
  static constexpr std::size_t LINES_MAX = 4;

  // Takes up the recorder's reference: its corners and braking points, worked out only when it is
  // another lap than the last one taken up. A null reference leaves the coach silent.
  void follow(const LapPtr& reference);
  // One tick: the frame read and the live lap's samples so far, in recording order (the
  // recorder's current lap).
  void update(const TelemetryFrame& frame, const std::vector<Sample>& live);

  std::optional<int> brake_countdown_m() const noexcept { return countdown_m_; }
  bool brake_mark() const noexcept { return mark_; }
  std::uint32_t brake_cues() const noexcept { return cues_; }
  // Oldest first; `lines_version()` grows whenever they change.
  const std::deque<CornerLine>& lines() const noexcept { return lines_; }
  std::uint64_t lines_version() const noexcept { return lines_version_; }
  // "mais caras: T5 +0.21 s, T3 +0.12 s" for the last lap ended; empty before one, or when no
  // corner of it lost time.
  const std::string& lap_summary() const noexcept { return summary_; }

  // The reference's corners and, ascending, its braking points.
  const std::vector<Corner>& corners() const noexcept { return corners_; }
  const std::vector<double>& braking_points() const noexcept { return braking_points_; }

 private:
  void _count_down(const TelemetryFrame& frame);
  void _new_lap();
  void _leave_corner(const std::vector<Sample>& live, std::size_t k);

  LapPtr reference_;
  LapTrace reference_trace_;
  std::vector<Corner> corners_;  // the reference's own, with its braking points
  std::vector<double> braking_points_;

  std::optional<int> countdown_m_;
  bool mark_ = false;
  std::uint32_t cues_ = 0;
  std::optional<double> last_distance_m_;

  // The live lap: samples seen, the next corner to compare and the times lost so far.
  std::size_t samples_seen_ = 0;
  std::size_t next_corner_ = 0;
  struct Lost {
    std::string corner;
    double time_delta_s;
  };
  std::vector<Lost> lap_rows_;
  std::deque<CornerLine> lines_;
  std::uint64_t lines_version_ = 0;
  std::string summary_;
  LapData scratch_;  // the stretch of the live lap a corner is read from
};

}  // namespace pistaro
