#include "core/analysis/channel_interpolator.h"

#include <algorithm>
#include <cstddef>

namespace pistaro {
namespace {

// Piecewise-linear value of channel v at x, x within [d.front(), d.back()], j the last index
// with d[j] <= x.
double value_at(const std::vector<double>& d, const std::vector<double>& v, std::size_t j,
                double x) noexcept {
  if (j + 1 == d.size() || d[j] == x) return v[j];
  const double slope = (v[j + 1] - v[j]) / (d[j + 1] - d[j]);
  return v[j] + slope * (x - d[j]);
}

}  // namespace

ChannelInterpolator::ChannelInterpolator(LapPtr lap) { set_lap(std::move(lap)); }

void ChannelInterpolator::set_lap(LapPtr lap) {
  lap_ = std::move(lap);
  trace_ = lap_ ? LapTrace(*lap_, NonFinite::Keep) : LapTrace();
}

ChannelValues ChannelInterpolator::at(double distance_m) const {
  if (!ready()) return {};
  const auto& d = trace_.distance;
  const double x = std::clamp(distance_m, d.front(), d.back(), distance_less);
  const std::size_t j = trace_.locate(x);
  return {value_at(d, trace_.throttle, j, x), value_at(d, trace_.brake, j, x),
          value_at(d, trace_.speed, j, x), value_at(d, trace_.time, j, x)};
}

void ChannelInterpolator::window(ChannelWindow& out, double center_m, double half_window_m,
                                 int points) const {
  out.distance.clear();
  out.throttle.clear();
  out.brake.clear();
  out.speed.clear();
  if (!ready() || points <= 0) return;
  const auto& d = trace_.distance;
  const double start = std::max(d.front(), center_m - half_window_m);
  const double end = std::min(d.back(), center_m + half_window_m);
  if (!(end > start)) return;

  const auto n = static_cast<std::size_t>(points);
  out.distance.resize(n);
  out.throttle.resize(n);
  out.brake.resize(n);
  out.speed.resize(n);
  // Evenly spaced from start, the last point exactly at end (a single point sits at start).
  const double step = n > 1 ? (end - start) / static_cast<double>(n - 1) : 0.0;
  std::size_t j = 0;
  for (std::size_t i = 0; i < n; ++i) {
    const double x = (n > 1 && i == n - 1) ? end : start + static_cast<double>(i) * step;
    j = trace_.locate(x, j);  // the points ascend, so the search starts where the last ended
    out.distance[i] = x;
    out.throttle[i] = value_at(d, trace_.throttle, j, x);
    out.brake[i] = value_at(d, trace_.brake, j, x);
    out.speed[i] = value_at(d, trace_.speed, j, x);
  }
}

}  // namespace pistaro
