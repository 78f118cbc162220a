/*
 * Builds a distance-sorted, column-per-channel copy of a lap, bisects it to find a distance, and
 * reads any channel there by linear interpolation between neighbours.
 */
#include "core/analysis/lap_trace.h"

#include <algorithm>
#include <cmath>
#include <numeric>

namespace pistaro {
LapTrace::LapTrace(const LapData& lap, NonFinite non_finite) {
  std::vector<std::size_t> order;
  order.reserve(lap.samples.size());
  for (std::size_t i = 0; i < lap.samples.size(); ++i) {
    // Under Drop, samples with a NaN or infinite distance are skipped before sorting.
    if (non_finite == NonFinite::Keep || std::isfinite(lap.samples[i].distance_m))
      order.push_back(i);
  }
  // The index vector is sorted, not the samples, so every column is filled in the same order.
  std::stable_sort(order.begin(), order.end(), [&](std::size_t a, std::size_t b) {
    return distance_less(lap.samples[a].distance_m, lap.samples[b].distance_m);
  });
  for (auto* channel : {&distance, &time, &speed, &throttle, &brake, &steering, &gear, &rpm}) {
    channel->reserve(order.size());
  }
  for (std::size_t i : order) {
    const Sample& s = lap.samples[i];
    distance.push_back(s.distance_m);
    time.push_back(s.time_s);
    speed.push_back(s.speed_kmh);
    throttle.push_back(s.throttle);
    brake.push_back(s.brake);
    steering.push_back(s.steering);
    gear.push_back(static_cast<double>(s.gear));
    rpm.push_back(s.rpm);
  }
}

std::size_t LapTrace::locate(double d, std::size_t from) const noexcept {
  const auto it = std::upper_bound(distance.begin() + static_cast<std::ptrdiff_t>(from),
                                   distance.end(), d, distance_less);
  const auto j = static_cast<std::size_t>(it - distance.begin());
  // A result equal to `from` also covers the case where no distance from `from` onwards is at or
  // below d.
  return j > from ? j - 1 : from;
}

double LapTrace::at(const std::vector<double>& channel, double d) const noexcept {
  return at(channel, d, locate(d));
}

double LapTrace::at(const std::vector<double>& channel, double d, std::size_t j) const noexcept {
  if (distance.empty()) return 0.0;
  // The negated comparison also sends a NaN d to the first value.
  if (!(d > distance.front())) return channel.front();
  if (!(d < distance.back())) return channel.back();
  if (j + 1 >= distance.size() || distance[j] == d) return channel[j];
  const double span = distance[j + 1] - distance[j];
  // Repeated distances give a zero span, so the value at j is returned instead of dividing by
  // zero.
  if (!(span > 0.0)) return channel[j];
  // Distances 100 and 110 with speeds 200 and 220, read at d = 104, give 208.
  return channel[j] + (channel[j + 1] - channel[j]) * (d - distance[j]) / span;
}

}  // namespace pistaro
