/*
 * Resamples two laps onto a shared grid of distances over the stretch both cover, building
 * overlaid channels, the running time delta and a track-map line. Each trace keeps a cursor that
 * moves forward with the ascending grid, so each lookup resumes where the last one ended.
 */
#include "core/analysis/lap_compare.h"

#include <algorithm>
#include <cmath>
#include <vector>

#include "core/analysis/lap_trace.h"

namespace pistaro {

namespace {

// Appends one lap's channels at d; `j` follows the ascending distances.
void append_channels(const LapTrace& t, double d, std::size_t& j, std::vector<double>& speed,
                     std::vector<double>& throttle, std::vector<double>& brake,
                     std::vector<double>& steering, std::vector<double>& gear,
                     std::vector<double>& rpm) {
  // The index found here serves every channel read below and, through the caller, the time read
  // for the delta.
  j = t.locate(d, j);
  speed.push_back(t.at(t.speed, d, j));
  throttle.push_back(t.at(t.throttle, d, j));
  brake.push_back(t.at(t.brake, d, j));
  steering.push_back(t.at(t.steering, d, j));
  gear.push_back(d < t.first_m() ? t.gear.front() : t.gear[j]);
  rpm.push_back(t.at(t.rpm, d, j));
}

struct Placed {
  double distance_m;
  WorldPosition position;
};

// The lap's positions ordered by distance (stable, as LapTrace orders its samples).
std::vector<Placed> placed_samples(const LapData& lap) {
  std::vector<Placed> out;
  for (const Sample& s : lap.samples) {
    // Samples without a position or with a non-finite distance are left out, so the result may be
    // empty.
    if (s.position && std::isfinite(s.distance_m)) out.push_back({s.distance_m, *s.position});
  }
  std::stable_sort(out.begin(), out.end(),
                   [](const Placed& x, const Placed& y) { return x.distance_m < y.distance_m; });
  return out;
}

// The positions read at ascending distances, clamped to the ends; a gap between two samples is
// bridged in a straight line.
void append_line(const std::vector<Placed>& placed, const std::vector<double>& distances,
                 std::vector<double>& x, std::vector<double>& z) {
  x.reserve(distances.size());
  z.reserve(distances.size());
  std::size_t j = 0;
  for (const double d : distances) {
    while (j + 1 < placed.size() && placed[j + 1].distance_m <= d) ++j;
    const Placed& p = placed[j];
    // Beyond either end the end position is held, not extrapolated. The division below cannot see
    // equal distances, because the loop above would already have moved past p.
    if (j + 1 >= placed.size() || d <= p.distance_m) {
      x.push_back(p.position.x_m);
      z.push_back(p.position.z_m);
      continue;
    }
    const Placed& q = placed[j + 1];
    const double f = (d - p.distance_m) / (q.distance_m - p.distance_m);
    x.push_back(p.position.x_m + (q.position.x_m - p.position.x_m) * f);
    z.push_back(p.position.z_m + (q.position.z_m - p.position.z_m) * f);
  }
}

}  // namespace

LapComparison compare_laps(const LapPtr& a, const LapPtr& b, int max_points) {
  LapComparison out;
  if (!a || !b) return out;
  const LapTrace ta(*a);
  const LapTrace tb(*b);
  if (!ta.ready() || !tb.ready()) return out;
  const double start = std::max(ta.first_m(), tb.first_m());
  const double end = std::min(ta.last_m(), tb.last_m());
  if (!(end > start)) return out;

  // Gives roughly one point per metre: a 4.3 m overlap gives 5 + 1 = 6 points. The clamp keeps at
  // least both ends even for a sub-metre overlap.
  const double metres = std::ceil(end - start);
  const auto count =
      static_cast<std::size_t>(std::clamp(metres + 1.0, 2.0, static_cast<double>(max_points)));
  for (auto* v : {&out.distance_m, &out.a_speed_kmh, &out.a_throttle, &out.a_brake, &out.a_steering,
                  &out.a_gear, &out.a_rpm, &out.b_speed_kmh, &out.b_throttle, &out.b_brake,
                  &out.b_steering, &out.b_gear, &out.b_rpm, &out.delta_s}) {
    v->reserve(count);
  }
  std::size_t ja = 0;
  std::size_t jb = 0;
  for (std::size_t i = 0; i < count; ++i) {
    // The last point is set exactly to end, so rounding in the division cannot leave it short.
    const double d = i + 1 == count ? end
                                    : start + (end - start) * static_cast<double>(i) /
                                                  static_cast<double>(count - 1);
    out.distance_m.push_back(d);
    append_channels(ta, d, ja, out.a_speed_kmh, out.a_throttle, out.a_brake, out.a_steering,
                    out.a_gear, out.a_rpm);
    append_channels(tb, d, jb, out.b_speed_kmh, out.b_throttle, out.b_brake, out.b_steering,
                    out.b_gear, out.b_rpm);
    out.delta_s.push_back(tb.at(tb.time, d, jb) - ta.at(ta.time, d, ja));
  }
  // delta_s is never empty here, since count is at least 2.
  out.final_gap_s = final_gap(*a, *b, out.delta_s.back());
  std::vector<Placed> placed = placed_samples(*a);
  if (placed.empty()) placed = placed_samples(*b);
  if (!placed.empty()) append_line(placed, out.distance_m, out.x_m, out.z_m);
  return out;
}

double final_gap(const LapData& a, const LapData& b, double delta_at_end_s) noexcept {
  // A lap time of zero or less counts as absent.
  return a.lap_time_s > 0.0 && b.lap_time_s > 0.0 ? b.lap_time_s - a.lap_time_s : delta_at_end_s;
}

}  // namespace pistaro
