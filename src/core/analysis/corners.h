#pragma once

#include <cstddef>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

#include "core/analysis/corner_verdict.h"
#include "core/analysis/lap_data.h"
#include "core/analysis/lap_trace.h"

namespace pistaro {

// A corner: from the point where the driver starts slowing for it (braking, or lifting when the
// corner is taken without the brake), through the slowest point, to the exit, with the speeds
// there.
struct Corner {
  std::string name;  // "T1", "T2" … in track order
  double start_m = 0.0;
  double apex_m = 0.0;
  double end_m = 0.0;
  double entry_speed_kmh = 0.0;
  double min_speed_kmh = 0.0;
  double exit_speed_kmh = 0.0;
  // Where the lap starts braking for it; absent when it only lifts.
  std::optional<double> brake_m;
};

// A spin (the speed collapses) or an off (a sharp loss, the car keeps going): speed lost without
// braking faster than lifting off the throttle could take it.
enum class IncidentKind { SPIN, OFF };
// "spin", "off"; the labels "rodada", "incidente".
std::string_view incident_kind_value(IncidentKind kind) noexcept;
std::string_view incident_label(IncidentKind kind) noexcept;

struct Incident {
  IncidentKind kind = IncidentKind::OFF;
  double start_m = 0.0;
  double end_m = 0.0;  // the slowest point after it
  double speed_before_kmh = 0.0;
  double min_speed_kmh = 0.0;
};

// The corners of one lap: each stretch where the driver brakes or lifts and the car slows for it,
// stretches that run into each other taken as one, pedal blips that do not slow it ignored, the
// slowdowns of its incidents left out. The thresholds are in metres and km/h, never in samples,
// so laps recorded at other rates find the same corners.
std::vector<Corner> find_corners(const LapTrace& lap);
std::vector<Corner> find_corners(const LapData& lap);
std::vector<Incident> find_incidents(const LapTrace& lap);

// The corners of a track and car from several of its laps: each lap's corners matched by where
// their slowest points lie, a corner spanning from the earliest start to the latest exit among
// its laps, named T1… in track order. The laps' order does not matter.
std::vector<Corner> track_corners(const std::vector<const LapTrace*>& laps);
// One lap at the track's corners: its own slowest point, entry, minimum and exit speeds inside
// each corner's stretch, and its own braking point for it.
std::vector<Corner> corners_of_lap(const LapTrace& lap, const std::vector<Corner>& track);

// One track corner, lap b against lap a, all differences b − a.
struct CornerComparison {
  Corner corner;  // the track corner
  // Change of the running delta over the corner's stretch: positive, b lost time there.
  double time_delta_s = 0.0;
  // Where b starts braking less where a does (b later: positive); absent when either does not
  // brake for this corner.
  std::optional<double> brake_point_diff_m;
  double min_speed_diff_kmh = 0.0;
  // Where b is back on the throttle less where a is (b later: positive); absent when either
  // does not get back on the throttle near the corner.
  std::optional<double> throttle_on_diff_m;
  double exit_speed_diff_kmh = 0.0;
  // Time b spends with neither pedal less a's, from a little before the corner to its exit.
  double coast_diff_s = 0.0;
  // Why b lost (or gained) the time there; absent when no measure stands out.
  std::optional<CornerVerdict> verdict;
};

// Lap b against lap a at one track corner, each lap with its own braking point there (from
// corners_of_lap), coasting counted from `coast_from_m`. Reads neither lap far past the corner's
// exit, so b may be a lap still being driven that has just left the corner.
CornerComparison compare_at_corner(const LapTrace& a, const LapTrace& b, const Corner& corner,
                                   std::optional<double> brake_a, std::optional<double> brake_b,
                                   double coast_from_m);

// Where coasting starts to count for track[k]: COAST_LOOKBACK_M before it, never inside the
// corner before it nor before `lo`.
double coast_from(const std::vector<Corner>& track, std::size_t k, double lo);

// Lap b against lap a at the given track corners (as track_corners() names them), one row each
// in their order. `lo` is where the compared stretch starts (coasting is counted from there at
// the earliest).
std::vector<CornerComparison> compare_at_corners(const LapTrace& a, const LapTrace& b,
                                                 const std::vector<Corner>& track, double lo);

// One lap at its track's corners, found from the lap together with a reference of its track and
// car (or alone): the lap's own rows, and beside each the reference read against it (b the lap),
// with the time the lap lost there and the verdict. No reference, no comparisons.
struct LapCorners {
  std::vector<Corner> corners;
  std::vector<CornerComparison> against_reference;  // empty, or one per corner
};
LapCorners lap_corners(const LapTrace& lap, const LapTrace* reference);

// A stretch of the compared distance: a corner with the straight after it up to the next
// corner's start, or the run from the line to the first corner. Together they cover all of it.
struct Segment {
  std::string name;  // the corner's, or "Largada" before the first corner
  double start_m = 0.0;
  double end_m = 0.0;
  // What b loses on a over the stretch; the first and last also carry what lies before and
  // after the stretch both laps cover, so the segments add up to the final gap.
  double time_delta_s = 0.0;
  std::optional<std::size_t> corner;  // index into CornerTable::corners
  // The worst incident of each lap that starts in the stretch.
  std::optional<IncidentKind> incident_a;
  std::optional<IncidentKind> incident_b;
};

struct CornerTable {
  std::vector<CornerComparison> corners;
  std::vector<Segment> segments;
  std::vector<Incident> incidents_a;
  std::vector<Incident> incidents_b;
  double final_gap_s = 0.0;  // as compare_laps() gives it; the segments' sum
};

// Compares b with a at the corners both laps find together, so swapping them gives the same
// corners and segments with the times negated. Empty when the laps share no stretch.
CornerTable compare_corners(const LapData& a, const LapData& b);

}  // namespace pistaro
