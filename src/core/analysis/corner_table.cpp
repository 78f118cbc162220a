#include <algorithm>
#include <cmath>
#include <cstddef>
#include <string>

#include "core/analysis/corner_detail.h"
#include "core/analysis/corners.h"
#include "core/analysis/lap_compare.h"

namespace pistaro {
namespace {

using corner_detail::BRAKE_ON;
using corner_detail::crossing;
using corner_detail::slowest;
using corner_detail::THROTTLE_ON;

// How far past a corner's exit the return to the throttle is looked for.
constexpr double THROTTLE_SEARCH_M = 300.0;

// The lowest speed over [from, to], the interpolated ends included.
double min_speed(const LapTrace& t, double from, double to) {
  double v = std::min(t.at(t.speed, from), t.at(t.speed, to));
  if (const auto i = slowest(t, from, to)) v = std::min(v, t.speed[*i]);
  return v;
}

// Where the lap is back on the throttle for the corner over [from, to]: from its slowest point
// there, forward to the first sample with the throttle open, or back to where it opened when it
// was open already (never back into braking or before `from`).
std::optional<double> throttle_on(const LapTrace& t, double from, double to) {
  const std::optional<std::size_t> apex = slowest(t, from, to);
  if (!apex) return std::nullopt;
  std::size_t i = *apex;
  if (t.throttle[i] >= THROTTLE_ON) {
    while (i > 0 && t.throttle[i - 1] >= THROTTLE_ON && t.brake[i - 1] < BRAKE_ON &&
           t.distance[i - 1] >= from) {
      --i;
    }
    return i > 0 && t.distance[i - 1] >= from ? crossing(t, t.throttle, i, THROTTLE_ON)
                                              : t.distance[i];
  }
  for (; i < t.size() && t.distance[i] <= to + THROTTLE_SEARCH_M; ++i) {
    if (t.throttle[i] >= THROTTLE_ON) return crossing(t, t.throttle, i, THROTTLE_ON);
  }
  return std::nullopt;
}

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

}  // namespace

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
  const std::vector<Corner> on_a = corners_of_lap(ta, track);
  const std::vector<Corner> on_b = corners_of_lap(tb, track);
  out.corners.reserve(track.size());
  for (std::size_t k = 0; k < track.size(); ++k) {
    const Corner& c = track[k];
    CornerComparison row;
    row.corner = c;
    row.time_delta_s = delta(c.end_m) - delta(c.start_m);
    if (on_a[k].brake_m && on_b[k].brake_m) {
      row.brake_point_diff_m = *on_b[k].brake_m - *on_a[k].brake_m;
    }
    row.min_speed_diff_kmh = min_speed(tb, c.start_m, c.end_m) - min_speed(ta, c.start_m, c.end_m);
    const std::optional<double> throttle_a = throttle_on(ta, c.start_m, c.end_m);
    const std::optional<double> throttle_b = throttle_on(tb, c.start_m, c.end_m);
    if (throttle_a && throttle_b) row.throttle_on_diff_m = *throttle_b - *throttle_a;
    row.exit_speed_diff_kmh = tb.at(tb.speed, c.end_m) - ta.at(ta.speed, c.end_m);
    out.corners.push_back(std::move(row));
  }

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
