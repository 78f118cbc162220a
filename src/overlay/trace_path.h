#pragma once

#include <cstddef>
#include <optional>
#include <span>
#include <utility>
#include <vector>

#include <QPointF>

#include "overlay/canvas_layout.h"

namespace pistaro {

// The stretch of track a graph's x axis spans, in metres; `max` > `min`.
struct DistanceRange {
  double min = 0.0;
  double max = 1.0;
};

// The window around the car, widened to the traces' first and last distances (the first and last
// elements, not the extremes). Non-finite bounds are left out; with none left, nothing can be
// placed and the result is empty.
std::optional<DistanceRange> distance_range(double center_m, double half_window_m,
                                            std::span<const double> ref_x,
                                            std::span<const double> live_x);

// Buffers reused from paint to paint, so that building a trace allocates nothing once they have
// grown.
struct TraceScratch {
  std::vector<QPointF> points;
  std::vector<QPointF> path;
  std::vector<char> keep;
  std::vector<std::pair<std::size_t, std::size_t>> ranges;
};

// Within this many pixels of the exact polyline, a simplified trace looks the same.
inline constexpr double TRACE_TOLERANCE_PX = 0.25;

// The polyline of one trace in `plot`: the pairs (distance, value) up to the shorter array's
// length, x by distance over `range`, y by value / `y_max` clamped to 0..1. Pairs with a
// non-finite position are skipped (the line joins their finite neighbours). Points that add
// nothing visible are dropped: a pixel column keeps at most four (its first, highest, lowest and
// last), and the rest of the line stays within TRACE_TOLERANCE_PX of the full one; the first and
// last points are always kept. It lives in `scratch` until the next call.
std::span<const QPointF> trace_polyline(std::span<const double> xs, std::span<const double> values,
                                        const DistanceRange& range, double y_max,
                                        const PlotRect& plot, TraceScratch& scratch);

}  // namespace pistaro
