#include "core/analysis/lap_compare.h"

#include <algorithm>
#include <cmath>

#include "core/analysis/channel_interpolator.h"

namespace pistaro {

namespace {

struct Span {
  double first = 0.0;
  double last = 0.0;
};

Span distance_span(const LapData& lap) {
  auto [lo, hi] = std::minmax_element(
      lap.samples.begin(), lap.samples.end(),
      [](const Sample& x, const Sample& y) { return x.distance_m < y.distance_m; });
  return {lo->distance_m, hi->distance_m};
}

}  // namespace

LapComparison compare_laps(const LapPtr& a, const LapPtr& b, int max_points) {
  LapComparison out;
  if (!a || !b || a->samples.size() < 2 || b->samples.size() < 2) return out;
  const Span sa = distance_span(*a);
  const Span sb = distance_span(*b);
  const double start = std::max(sa.first, sb.first);
  const double end = std::min(sa.last, sb.last);
  if (!(end > start)) return out;

  const double metres = std::ceil(end - start);
  const auto count =
      static_cast<std::size_t>(std::clamp(metres + 1.0, 2.0, static_cast<double>(max_points)));
  const ChannelInterpolator ia(a);
  const ChannelInterpolator ib(b);
  for (auto* v : {&out.distance_m, &out.a_speed_kmh, &out.a_throttle, &out.a_brake,
                  &out.b_speed_kmh, &out.b_throttle, &out.b_brake, &out.delta_s}) {
    v->reserve(count);
  }
  for (std::size_t i = 0; i < count; ++i) {
    const double d = i + 1 == count ? end
                                    : start + (end - start) * static_cast<double>(i) /
                                                  static_cast<double>(count - 1);
    const ChannelValues va = ia.at(d);
    const ChannelValues vb = ib.at(d);
    out.distance_m.push_back(d);
    out.a_speed_kmh.push_back(va.speed_kmh);
    out.a_throttle.push_back(va.throttle);
    out.a_brake.push_back(va.brake);
    out.b_speed_kmh.push_back(vb.speed_kmh);
    out.b_throttle.push_back(vb.throttle);
    out.b_brake.push_back(vb.brake);
    out.delta_s.push_back(vb.time_s - va.time_s);
  }
  out.final_gap_s = a->lap_time_s > 0.0 && b->lap_time_s > 0.0 ? b->lap_time_s - a->lap_time_s
                                                               : out.delta_s.back();
  return out;
}

}  // namespace pistaro
