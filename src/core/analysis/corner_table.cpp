#include <algorithm>
#include <cmath>
#include <cstddef>
#include <string>

#include "core/analysis/corner_detail.h"
#include "core/analysis/corners.h"
#include "core/analysis/lap_compare.h"

namespace pistaro {
namespace {

// The worse of an incident already marked and one more: a spin outweighs an off.
void mark(std::optional<IncidentKind>& slot, IncidentKind kind) {
  if (!slot || kind == IncidentKind::SPIN) slot = kind;
}

// Marks each incident on the segment it starts in; those outside the compared stretch go to the
// first or the last.
void mark_incidents(std::vector<Segment>& segments, const std::vector<Incident>& incidents,
                    std::optional<IncidentKind> Segment::*slot) {
  for (const Incident& x : incidents) {
    std::size_t k = 0;
    while (k + 1 < segments.size() && x.start_m >= segments[k + 1].start_m) ++k;
    mark(segments[k].*slot, x.kind);
  }
}

// The rows of compare_at_corners(), each lap already read at the track's corners.
std::vector<CornerComparison> compare_read_corners(const LapTrace& ta, const LapTrace& tb,
                                                   const std::vector<Corner>& track,
                                                   const std::vector<Corner>& on_a,
                                                   const std::vector<Corner>& on_b, double lo) {
  std::vector<CornerComparison> out;
  if (!ta.ready() || !tb.ready()) return out;
  out.reserve(track.size());
  for (std::size_t k = 0; k < track.size(); ++k) {
    out.push_back(compare_at_corner(ta, tb, track[k], on_a[k].brake_m, on_b[k].brake_m,
                                    coast_from(track, k, lo)));
  }
  return out;
}

}  // namespace

double coast_from(const std::vector<Corner>& track, std::size_t k, double lo) {
  return std::max(k > 0 ? track[k - 1].end_m : lo, track[k].start_m - COAST_LOOKBACK_M);
}

CornerComparison compare_at_corner(const LapTrace& ta, const LapTrace& tb, const Corner& c,
                                   std::optional<double> brake_a, std::optional<double> brake_b,
                                   double coast_from_m) {
  const auto delta = [&](double d) { return tb.at(tb.time, d) - ta.at(ta.time, d); };
  const CornerReading ra = read_corner(ta, c, brake_a, coast_from_m);
  const CornerReading rb = read_corner(tb, c, brake_b, coast_from_m);
  CornerComparison row;
  row.corner = c;
  row.time_delta_s = delta(c.end_m) - delta(c.start_m);
  if (ra.brake_m && rb.brake_m) row.brake_point_diff_m = *rb.brake_m - *ra.brake_m;
  row.min_speed_diff_kmh = rb.min_speed_kmh - ra.min_speed_kmh;
  if (ra.throttle_on_m && rb.throttle_on_m)
    row.throttle_on_diff_m = *rb.throttle_on_m - *ra.throttle_on_m;
  row.exit_speed_diff_kmh = rb.exit_speed_kmh - ra.exit_speed_kmh;
  row.coast_diff_s = rb.coast_s - ra.coast_s;
  // Coasting before the corner's start is lost there too: the verdict weighs the time from
  // where coasting counts.
  row.verdict = corner_verdict(ra, rb, delta(c.end_m) - delta(coast_from_m));
  return row;
}

std::vector<CornerComparison> compare_at_corners(const LapTrace& ta, const LapTrace& tb,
                                                 const std::vector<Corner>& track, double lo) {
  return compare_read_corners(ta, tb, track, corners_of_lap(ta, track), corners_of_lap(tb, track),
                              lo);
}

LapCorners lap_corners(const LapTrace& lap, const LapTrace* reference) {
  LapCorners out;
  const bool compared = reference && reference->ready() && lap.ready();
  std::vector<const LapTrace*> found_from = {&lap};
  if (compared) found_from.push_back(reference);
  const std::vector<Corner> track = track_corners(found_from);
  out.corners = corners_of_lap(lap, track);
  if (compared) {
    out.against_reference =
        compare_read_corners(*reference, lap, track, corners_of_lap(*reference, track), out.corners,
                             std::max(lap.first_m(), reference->first_m()));
  }
  return out;
}

CornerTable compare_corners(const LapData& a, const LapData& b) {
  CornerTable out;
  const LapTrace ta(a);
  const LapTrace tb(b);
  if (!ta.ready() || !tb.ready()) return out;
  const double lo = std::max(ta.first_m(), tb.first_m());
  const double hi = std::min(ta.last_m(), tb.last_m());
  if (!(hi > lo)) return out;
  const auto delta = [&](double d) { return tb.at(tb.time, d) - ta.at(ta.time, d); };
  const double delta_lo = delta(lo);
  const double delta_hi = delta(hi);
  out.final_gap_s = final_gap(a, b, delta_hi);
  out.incidents_a = find_incidents(ta);
  out.incidents_b = find_incidents(tb);

  std::vector<Corner> track = track_corners({&ta, &tb});
  std::erase_if(track, [&](const Corner& c) { return c.apex_m < lo || c.apex_m > hi; });
  for (Corner& c : track) {
    c.start_m = std::max(c.start_m, lo);
    c.end_m = std::min(c.end_m, hi);
  }
  out.corners = compare_at_corners(ta, tb, track, lo);

  // Segments from corner start to corner start; the running delta read once at each boundary,
  // so their times telescope to the delta over the whole stretch.
  const auto open_segment = [&](std::string name, double start_m,
                                std::optional<std::size_t> corner) {
    if (!out.segments.empty()) out.segments.back().end_m = start_m;
    Segment s;
    s.name = std::move(name);
    s.start_m = start_m;
    s.end_m = hi;
    s.corner = corner;
    out.segments.push_back(std::move(s));
  };
  if (track.empty() || track.front().start_m > lo) {
    open_segment(track.empty() ? "Volta" : "Largada", lo, std::nullopt);
  }
  for (std::size_t k = 0; k < track.size(); ++k) open_segment(track[k].name, track[k].start_m, k);
  double previous = delta_lo;
  for (Segment& s : out.segments) {
    const double at_end = &s == &out.segments.back() ? delta_hi : delta(s.end_m);
    s.time_delta_s = at_end - previous;
    previous = at_end;
  }
  // What lies before and after the stretch both laps cover, as the final gap counts it.
  out.segments.front().time_delta_s += delta_lo;
  out.segments.back().time_delta_s += out.final_gap_s - delta_hi;
  mark_incidents(out.segments, out.incidents_a, &Segment::incident_a);
  mark_incidents(out.segments, out.incidents_b, &Segment::incident_b);
  return out;
}

}  // namespace pistaro
