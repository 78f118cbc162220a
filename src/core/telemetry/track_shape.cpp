/*
 * Builds the track by turning a heading over STEPS unit-length steps, each bend adding its turn
 * spread by a normalised raised-cosine weight. It then shears the end back onto the start and
 * scales the line to length_m. at() wraps a lap distance into a fraction and interpolates between
 * neighbouring points.
 */
#include "core/telemetry/track_shape.h"

#include <algorithm>
#include <cmath>
#include <cstddef>
#include <numbers>

namespace pistaro {
namespace {

constexpr std::size_t STEPS = 2048;

double raised_cosine(double x) {
  return std::abs(x) >= 1.0 ? 0.0 : 0.5 * (1.0 + std::cos(std::numbers::pi * x));
}

}  // namespace

TrackShape::TrackShape(double length_m, const std::vector<TrackBend>& bends)
    : length_m_(length_m > 0.0 ? length_m : 1.0) {
  // The heading changes step by step: each bend spreads its turn over its width.
  std::vector<double> turn(STEPS, 0.0);
  for (const TrackBend& b : bends) {
    if (!(b.half_width > 0.0)) continue;
    std::vector<double> weight(STEPS, 0.0);
    double total = 0.0;
    for (std::size_t i = 0; i < STEPS; ++i) {
      double offset = (i + 0.5) / STEPS - b.at;
      // Wraps the offset into [-0.5, 0.5], so a bend at 0.99 and a step at 0.005 lie 0.015 apart,
      // not 0.985.
      offset -= std::round(offset);  // a bend near the line reaches across it
      weight[i] = raised_cosine(offset / b.half_width);
      total += weight[i];
    }
    if (!(total > 0.0)) continue;
    const double radians = b.turn_deg * std::numbers::pi / 180.0;
    for (std::size_t i = 0; i < STEPS; ++i) turn[i] += radians * weight[i] / total;
  }
  points_.resize(STEPS + 1);
  double heading = 0.0;
  for (std::size_t i = 0; i < STEPS; ++i) {
    heading += turn[i];
    points_[i + 1] = {points_[i].x_m + std::cos(heading), points_[i].z_m + std::sin(heading)};
  }
  // Close the loop: the end is pulled back onto the start, each point by its share of the way.
  const WorldPosition gap = points_[STEPS];
  // Point i moves by i/STEPS of the gap, so the start stays put and the last point lands exactly
  // on it.
  for (std::size_t i = 0; i <= STEPS; ++i) {
    const double share = static_cast<double>(i) / STEPS;
    points_[i].x_m -= gap.x_m * share;
    points_[i].z_m -= gap.z_m * share;
  }
  double drawn = 0.0;
  for (std::size_t i = 0; i < STEPS; ++i) {
    drawn += std::hypot(points_[i + 1].x_m - points_[i].x_m, points_[i + 1].z_m - points_[i].z_m);
  }
  // Scaling makes the polyline's total length equal the lap length.
  const double scale = drawn > 0.0 ? length_m_ / drawn : 1.0;
  for (WorldPosition& p : points_) p = {p.x_m * scale, p.z_m * scale};
}

WorldPosition TrackShape::at(double distance_m) const noexcept {
  // Wraps into [0, 1): -10 m on a 1000 m lap gives 0.99, and a NaN or infinite distance falls to
  // the start.
  double f = std::fmod(distance_m / length_m_, 1.0);
  if (f < 0.0) f += 1.0;
  if (!std::isfinite(f)) f = 0.0;
  const double x = f * STEPS;
  // The clamp keeps i + 1 inside points_ when rounding leaves x equal to STEPS.
  const auto i = std::min(static_cast<std::size_t>(x), STEPS - 1);
  const double t = x - static_cast<double>(i);
  const WorldPosition& a = points_[i];
  const WorldPosition& b = points_[i + 1];
  return {a.x_m + (b.x_m - a.x_m) * t, a.z_m + (b.z_m - a.z_m) * t};
}

}  // namespace pistaro
