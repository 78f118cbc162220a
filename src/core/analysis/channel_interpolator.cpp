#include "core/analysis/channel_interpolator.h"

#include <algorithm>
#include <cmath>
#include <cstddef>
#include <numeric>

namespace pistaro {
namespace {

// Ascending order with not-a-number last, so that a lap read from a file with NaN distances
// still sorts and searches under a strict weak order.
bool distance_less(double a, double b) noexcept {
  return a < b || (!std::isnan(a) && std::isnan(b));
}

// Piecewise-linear value of channel v at x, x within [d.front(), d.back()], j the last index
// with d[j] <= x.
double value_at(const std::vector<double>& d, const std::vector<double>& v, std::size_t j,
                double x) noexcept {
  if (j + 1 == d.size() || d[j] == x) return v[j];
  const double slope = (v[j + 1] - v[j]) / (d[j + 1] - d[j]);
  return v[j] + slope * (x - d[j]);
}

// The last index j in [from, n) with d[j] <= x, found by bisection; `from` when none is.
std::size_t locate(const std::vector<double>& d, std::size_t from, double x) noexcept {
  const auto it =
      std::upper_bound(d.begin() + static_cast<std::ptrdiff_t>(from), d.end(), x, distance_less);
  const auto j = static_cast<std::size_t>(it - d.begin());
  return j > from ? j - 1 : from;
}

}  // namespace

ChannelInterpolator::ChannelInterpolator(LapPtr lap) { set_lap(std::move(lap)); }

void ChannelInterpolator::set_lap(LapPtr lap) {
  lap_ = std::move(lap);
  distance_.clear();
  throttle_.clear();
  brake_.clear();
  speed_.clear();
  time_.clear();
  if (!lap_ || lap_->samples.empty()) return;

  const auto& samples = lap_->samples;
  std::vector<std::size_t> order(samples.size());
  std::iota(order.begin(), order.end(), std::size_t{0});
  std::stable_sort(order.begin(), order.end(), [&](std::size_t a, std::size_t b) {
    return distance_less(samples[a].distance_m, samples[b].distance_m);
  });
  for (auto* channel : {&distance_, &throttle_, &brake_, &speed_, &time_})
    channel->reserve(samples.size());
  for (std::size_t i : order) {
    const Sample& s = samples[i];
    distance_.push_back(s.distance_m);
    throttle_.push_back(s.throttle);
    brake_.push_back(s.brake);
    speed_.push_back(s.speed_kmh);
    time_.push_back(s.time_s);
  }
}

ChannelValues ChannelInterpolator::at(double distance_m) const {
  if (!ready()) return {};
  const double x = std::clamp(distance_m, distance_.front(), distance_.back(), distance_less);
  const std::size_t j = locate(distance_, 0, x);
  return {value_at(distance_, throttle_, j, x), value_at(distance_, brake_, j, x),
          value_at(distance_, speed_, j, x), value_at(distance_, time_, j, x)};
}

void ChannelInterpolator::window(ChannelWindow& out, double center_m, double half_window_m,
                                 int points) const {
  out.distance.clear();
  out.throttle.clear();
  out.brake.clear();
  out.speed.clear();
  out.center_m = center_m;
  if (!ready() || points <= 0) return;
  const double start = std::max(distance_.front(), center_m - half_window_m);
  const double end = std::min(distance_.back(), center_m + half_window_m);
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
    j = locate(distance_, j, x);  // the points ascend, so the search starts where the last ended
    out.distance[i] = x;
    out.throttle[i] = value_at(distance_, throttle_, j, x);
    out.brake[i] = value_at(distance_, brake_, j, x);
    out.speed[i] = value_at(distance_, speed_, j, x);
  }
}

}  // namespace pistaro
