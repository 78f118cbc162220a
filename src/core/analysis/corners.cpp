#include "core/analysis/corners.h"

#include <algorithm>
#include <cmath>
#include <cstddef>
#include <string>

namespace pistaro {
namespace {

// Pedal travel that counts as braking, and as being back on the throttle.
constexpr double BRAKE_ON = 0.1;
constexpr double THROTTLE_ON = 0.5;
// Braking zones closer than this are one zone (a driver who eases off and brakes again).
constexpr double MERGE_GAP_M = 40.0;
// A zone shorter than this, or one that takes less speed than MIN_DROP_KMH off the car before
// the slowest point, is a blip on the brake pedal, not a corner.
constexpr double MIN_ZONE_M = 3.0;
constexpr double MIN_DROP_KMH = 8.0;
// How far past the end of braking the slowest point is looked for.
constexpr double APEX_SEARCH_M = 300.0;
// The exit lies as far after the apex as the entry before it, at least this far, never past
// the next corner's braking point.
constexpr double MIN_EXIT_M = 30.0;
// How far before a's braking point b's braking for the same corner is looked for.
constexpr double BRAKE_SEARCH_M = 250.0;
// How far past a corner's exit the return to the throttle is looked for.
constexpr double THROTTLE_SEARCH_M = 300.0;

struct Zone {
  double start_m;
  double end_m;
};

// The distance between samples i-1 and i where `channel` passes `level`.
double crossing(const LapTrace& t, const std::vector<double>& channel, std::size_t i,
                double level) {
  if (i == 0) return t.distance[0];
  const double v0 = channel[i - 1];
  const double v1 = channel[i];
  const double d0 = t.distance[i - 1];
  const double d1 = t.distance[i];
  if (!(v1 != v0)) return d1;
  const double f = std::clamp((level - v0) / (v1 - v0), 0.0, 1.0);
  return d0 + (d1 - d0) * f;
}

std::vector<Zone> brake_zones(const LapTrace& t) {
  std::vector<Zone> raw;
  bool in_zone = false;
  for (std::size_t i = 0; i < t.size(); ++i) {
    const bool on = t.brake[i] >= BRAKE_ON;
    if (on && !in_zone) raw.push_back({crossing(t, t.brake, i, BRAKE_ON), t.distance[i]});
    if (!on && in_zone) raw.back().end_m = crossing(t, t.brake, i, BRAKE_ON);
    if (on) raw.back().end_m = t.distance[i];
    in_zone = on;
  }
  std::vector<Zone> merged;
  for (const Zone& z : raw) {
    if (!merged.empty() && z.start_m - merged.back().end_m < MERGE_GAP_M) {
      merged.back().end_m = z.end_m;
    } else {
      merged.push_back(z);
    }
  }
  std::erase_if(merged, [](const Zone& z) { return z.end_m - z.start_m < MIN_ZONE_M; });
  return merged;
}

// The index of the slowest sample with distance in [from, to]; absent when none lies there.
std::optional<std::size_t> slowest(const LapTrace& t, double from, double to) {
  std::optional<std::size_t> best;
  for (std::size_t i = t.locate(from); i < t.size() && t.distance[i] <= to; ++i) {
    if (t.distance[i] < from) continue;
    if (!best || t.speed[i] < t.speed[*best]) best = i;
  }
  return best;
}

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

}  // namespace

std::vector<Corner> find_corners(const LapTrace& t) {
  std::vector<Corner> corners;
  if (!t.ready()) return corners;
  const std::vector<Zone> zones = brake_zones(t);
  for (std::size_t k = 0; k < zones.size(); ++k) {
    const Zone& z = zones[k];
    const double next_start = k + 1 < zones.size() ? zones[k + 1].start_m : t.last_m();
    const std::optional<std::size_t> apex =
        slowest(t, z.start_m, std::min(next_start, z.end_m + APEX_SEARCH_M));
    if (!apex) continue;
    const double entry = t.at(t.speed, z.start_m);
    if (entry - t.speed[*apex] < MIN_DROP_KMH) continue;
    Corner c;
    c.start_m = z.start_m;
    c.apex_m = t.distance[*apex];
    c.entry_speed_kmh = entry;
    c.min_speed_kmh = t.speed[*apex];
    corners.push_back(c);
  }
  for (std::size_t k = 0; k < corners.size(); ++k) {
    Corner& c = corners[k];
    const double limit = k + 1 < corners.size() ? corners[k + 1].start_m : t.last_m();
    c.end_m = std::min(c.apex_m + std::max(c.apex_m - c.start_m, MIN_EXIT_M), limit);
    c.end_m = std::max(c.end_m, c.apex_m);
    c.exit_speed_kmh = t.at(t.speed, c.end_m);
    c.name = "T" + std::to_string(k + 1);
  }
  return corners;
}

std::vector<Corner> find_corners(const LapData& lap) { return find_corners(LapTrace(lap)); }

std::vector<CornerComparison> compare_corners(const LapTrace& a, const LapTrace& b) {
  std::vector<CornerComparison> rows;
  if (!a.ready() || !b.ready()) return rows;
  const std::vector<Corner> corners_a = find_corners(a);
  const std::vector<Corner> corners_b = find_corners(b);
  rows.reserve(corners_a.size());
  double previous_end = -INFINITY;
  for (const Corner& c : corners_a) {
    CornerComparison row;
    row.corner = c;
    const auto delta = [&](double d) { return b.at(b.time, d) - a.at(a.time, d); };
    row.time_delta_s = delta(c.end_m) - delta(c.start_m);
    // b's braking for this corner: the first of its corners that starts braking between the
    // exit of a's previous corner and a's apex.
    const double search_from = std::max(previous_end, c.start_m - BRAKE_SEARCH_M);
    for (const Corner& cb : corners_b) {
      if (cb.start_m >= search_from && cb.start_m <= c.apex_m) {
        row.brake_point_diff_m = cb.start_m - c.start_m;
        break;
      }
    }
    row.min_speed_diff_kmh = min_speed(b, c.start_m, c.end_m) - min_speed(a, c.start_m, c.end_m);
    const std::optional<double> on_a = throttle_on(a, c.start_m, c.end_m);
    const std::optional<double> on_b = throttle_on(b, c.start_m, c.end_m);
    if (on_a && on_b) row.throttle_on_diff_m = *on_b - *on_a;
    row.exit_speed_diff_kmh = b.at(b.speed, c.end_m) - a.at(a.speed, c.end_m);
    rows.push_back(std::move(row));
    previous_end = c.end_m;
  }
  return rows;
}

std::vector<CornerComparison> compare_corners(const LapData& a, const LapData& b) {
  return compare_corners(LapTrace(a), LapTrace(b));
}

}  // namespace pistaro
