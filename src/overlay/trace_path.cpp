#include "overlay/trace_path.h"

#include <algorithm>
#include <cmath>
#include <limits>

namespace pistaro {

namespace {

// Douglas-Peucker over `scratch.points`: a point is dropped when it lies within
// TRACE_TOLERANCE_PX of the chord that replaces it. Marks the points kept in `scratch.keep`.
void simplify(TraceScratch& scratch) {
  const std::vector<QPointF>& points = scratch.points;
  const std::size_t n = points.size();
  scratch.keep.assign(n, 0);
  scratch.keep[0] = scratch.keep[n - 1] = 1;
  scratch.ranges.clear();
  scratch.ranges.emplace_back(0, n - 1);
  while (!scratch.ranges.empty()) {
    const auto [first, last] = scratch.ranges.back();
    scratch.ranges.pop_back();
    if (last <= first + 1) continue;
    const QPointF a = points[first];
    const QPointF b = points[last];
    const double dx = b.x() - a.x();
    const double dy = b.y() - a.y();
    const double length = std::hypot(dx, dy);
    double worst = -1.0;
    std::size_t worst_i = first;
    for (std::size_t i = first + 1; i < last; ++i) {
      const QPointF q = points[i];
      const double d = length > 0.0
                           ? std::fabs(dy * (q.x() - a.x()) - dx * (q.y() - a.y())) / length
                           : std::hypot(q.x() - a.x(), q.y() - a.y());
      if (d > worst) {
        worst = d;
        worst_i = i;
      }
    }
    if (worst > TRACE_TOLERANCE_PX) {
      scratch.keep[worst_i] = 1;
      scratch.ranges.emplace_back(first, worst_i);
      scratch.ranges.emplace_back(worst_i, last);
    }
  }
}

}  // namespace

std::optional<DistanceRange> distance_range(double center_m, double half_window_m,
                                            std::span<const double> ref_x,
                                            std::span<const double> live_x) {
  double x_min = std::numeric_limits<double>::infinity();
  double x_max = -std::numeric_limits<double>::infinity();
  if (std::isfinite(center_m)) {
    x_min = center_m - half_window_m;
    x_max = center_m + half_window_m;
  }
  for (std::span<const double> xs : {ref_x, live_x}) {
    if (xs.empty()) continue;
    if (std::isfinite(xs.front())) x_min = std::min(x_min, xs.front());
    if (std::isfinite(xs.back())) x_max = std::max(x_max, xs.back());
  }
  if (!std::isfinite(x_min) && !std::isfinite(x_max)) return std::nullopt;
  if (!std::isfinite(x_min)) x_min = x_max - 1.0;
  if (!std::isfinite(x_max) || x_max <= x_min) x_max = x_min + 1.0;
  return DistanceRange{x_min, x_max};
}

std::span<const QPointF> trace_polyline(std::span<const double> xs, std::span<const double> values,
                                        const DistanceRange& range, double y_max,
                                        const PlotRect& plot, TraceScratch& scratch) {
  const std::size_t n = std::min(xs.size(), values.size());
  std::vector<QPointF>& points = scratch.points;
  points.clear();  // keeps its capacity
  scratch.path.clear();
  const double span = range.max - range.min;
  for (std::size_t i = 0; i < n; ++i) {
    const double v = values[i] / y_max;
    const double px = plot.x + (xs[i] - range.min) / span * plot.w;
    if (!std::isfinite(px) || !std::isfinite(v)) continue;
    const double py = plot.y + (1.0 - std::clamp(v, 0.0, 1.0)) * plot.h;
    // Points less than a pixel from the last one kept add stroking work but nothing visible.
    if (!points.empty() && i + 1 < n && std::fabs(px - points.back().x()) < 1.0 &&
        std::fabs(py - points.back().y()) < 1.0) {
      continue;
    }
    points.emplace_back(px, py);
  }
  if (points.size() < 2) return {};
  simplify(scratch);
  for (std::size_t i = 0; i < points.size(); ++i) {
    if (scratch.keep[i]) scratch.path.push_back(points[i]);
  }
  return scratch.path;
}

}  // namespace pistaro
