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
    // The distance to the chord is |cross| / length: the farthest point has the largest cross
    // product, so the division is made once, for it.
    double worst = -1.0;
    std::size_t worst_i = first;
    if (length > 0.0) {
      for (std::size_t i = first + 1; i < last; ++i) {
        const double cross = std::fabs(dy * (points[i].x() - a.x()) - dx * (points[i].y() - a.y()));
        if (cross > worst) {
          worst = cross;
          worst_i = i;
        }
      }
      worst /= length;
    } else {
      for (std::size_t i = first + 1; i < last; ++i) {
        const double d = std::hypot(points[i].x() - a.x(), points[i].y() - a.y());
        if (d > worst) {
          worst = d;
          worst_i = i;
        }
      }
    }
    if (worst > TRACE_TOLERANCE_PX) {
      scratch.keep[worst_i] = 1;
      scratch.ranges.emplace_back(first, worst_i);
      scratch.ranges.emplace_back(worst_i, last);
    }
  }
}

// Keeps at most four points of each run of points in one pixel column: the first, the highest,
// the lowest and the last, in their order. The stroke still covers the column's whole height, and
// a trace costs a bounded number of points a column however dense its samples are.
void cap_columns(std::vector<QPointF>& points) {
  std::size_t out = 0;
  std::size_t start = 0;
  const std::size_t n = points.size();
  while (start < n) {
    const double column = std::floor(points[start].x());
    std::size_t end = start + 1;
    std::size_t low = start;
    std::size_t high = start;
    for (; end < n && std::floor(points[end].x()) == column; ++end) {
      if (points[end].y() < points[low].y()) low = end;
      if (points[end].y() > points[high].y()) high = end;
    }
    if (end - start <= 4) {
      for (std::size_t i = start; i < end; ++i) points[out++] = points[i];
    } else {
      const std::size_t keep[4] = {start, std::min(low, high), std::max(low, high), end - 1};
      std::size_t last_kept = n;  // none yet
      for (std::size_t i : keep) {
        if (i == last_kept) continue;
        points[out++] = points[i];
        last_kept = i;
      }
    }
    start = end;
  }
  points.resize(out);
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
  cap_columns(points);
  if (points.size() < 2) return {};
  simplify(scratch);
  for (std::size_t i = 0; i < points.size(); ++i) {
    if (scratch.keep[i]) scratch.path.push_back(points[i]);
  }
  return scratch.path;
}

}  // namespace pistaro
