#include "core/analysis/lap_compare.h"

#include <algorithm>
#include <cmath>

#include "core/analysis/lap_trace.h"

namespace pistaro {

namespace {

// Appends one lap's channels at d; `j` follows the ascending distances.
void append_channels(const LapTrace& t, double d, std::size_t& j, std::vector<double>& speed,
                     std::vector<double>& throttle, std::vector<double>& brake,
                     std::vector<double>& steering, std::vector<double>& gear,
                     std::vector<double>& rpm) {
  j = t.locate(d, j);
  speed.push_back(t.at(t.speed, d, j));
  throttle.push_back(t.at(t.throttle, d, j));
  brake.push_back(t.at(t.brake, d, j));
  steering.push_back(t.at(t.steering, d, j));
  gear.push_back(d < t.first_m() ? t.gear.front() : t.gear[j]);
  rpm.push_back(t.at(t.rpm, d, j));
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
  out.final_gap_s = final_gap(*a, *b, out.delta_s.back());
  return out;
}

double final_gap(const LapData& a, const LapData& b, double delta_at_end_s) noexcept {
  return a.lap_time_s > 0.0 && b.lap_time_s > 0.0 ? b.lap_time_s - a.lap_time_s : delta_at_end_s;
}

}  // namespace pistaro
