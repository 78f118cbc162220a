/*
 * Checks the two helpers that turn a distance window and sample arrays into a drawable trace.
 * distance_range picks the metres a plot spans from a centre and the traces' first and last
 * distances, while trace_polyline maps each finite (distance, value) pair into a plot rectangle
 * and thins crowded or smooth runs. The thinning tests check only properties of the result (points
 * per pixel column, column extremes, distance to the drawn line), not exact point lists.
 */
#include "overlay/trace_path.h"

#include <algorithm>
#include <cmath>
#include <limits>
#include <map>
#include <vector>

#include <gtest/gtest.h>

namespace pistaro {
namespace {

constexpr double NaN = std::numeric_limits<double>::quiet_NaN();
constexpr double INF = std::numeric_limits<double>::infinity();

// The window reaches 120 m either side of the centre and is widened, never narrowed, by each
// trace's first and last finite distances. With no finite centre, those ends alone set the range;
// a single finite distance d gives a range one metre wide: [d, d+1] when it is the first end,
// [d-1, d] when it is the last.
TEST(DistanceRange, WindowWidenedToTheTracesEnds) {
  const struct {
    const char* what;
    double center;
    std::vector<double> ref, live;
    std::optional<DistanceRange> want;
  } cases[] = {
      {"window alone", 1000.0, {}, {}, DistanceRange{880.0, 1120.0}},
      {"traces inside", 1000.0, {900.0, 1100.0}, {950.0, 1000.0}, DistanceRange{880.0, 1120.0}},
      {"first and last elements, not extremes",
       1000.0,
       {700.0, 600.0, 1300.0},
       {},
       DistanceRange{700.0, 1300.0}},
      {"live reaches back further", 1000.0, {900.0}, {850.0, 1000.0}, DistanceRange{850.0, 1120.0}},
      {"no centre: the traces' ends", NaN, {10.0, 50.0}, {20.0, 30.0}, DistanceRange{10.0, 50.0}},
      {"only one finite end", NaN, {INF, 40.0}, {}, DistanceRange{39.0, 40.0}},
      {"one point: a metre wide", NaN, {5.0}, {}, DistanceRange{5.0, 6.0}},
      {"nothing finite", NaN, {NaN}, {INF}, std::nullopt},
      {"nothing at all", INF, {}, {}, std::nullopt},
  };
  for (const auto& c : cases) {
    const std::optional<DistanceRange> got = distance_range(c.center, 120.0, c.ref, c.live);
    ASSERT_EQ(got.has_value(), c.want.has_value()) << c.what;
    if (!got) continue;
    EXPECT_EQ(got->min, c.want->min) << c.what;
    EXPECT_EQ(got->max, c.want->max) << c.what;
  }
}

// The throttle plot of a 480 x 360 canvas; x runs 22 to 458, y 130 (value at full scale) to 148
// (zero).
constexpr PlotRect PLOT{22, 130, 436, 18};
constexpr DistanceRange RANGE{880.0, 1120.0};

TEST(TracePolyline, MapsDistanceAndClampedValue) {
  TraceScratch scratch;
  const std::vector<double> xs = {880.0, 1000.0, 1120.0, 1200.0};
  // The fourth distance has no value, so it is never drawn.
  const std::vector<double> values = {-1.0, 4.0, 0.5};  // the shorter array sets the length
  const auto line = trace_polyline(xs, values, RANGE, 2.0, PLOT, scratch);
  // 1000 m is half of the 240 m range: 22 + 0.5 * 436 = 240. The value 0.5 of a scale of 2 is a
  // quarter: 130 + 0.75 * 18 = 143.5.
  ASSERT_EQ(line.size(), 3u);
  EXPECT_EQ(line[0], QPointF(22.0, 148.0));   // below 0: on the bottom edge
  EXPECT_EQ(line[1], QPointF(240.0, 130.0));  // 4 of 2: on the top edge
  EXPECT_EQ(line[2], QPointF(458.0, 143.5));
}

TEST(TracePolyline, SkipsNonFinitePairsAndNeedsTwoPoints) {
  TraceScratch scratch;
  const std::vector<double> xs = {880.0, NaN, 1000.0, 1120.0};
  const std::vector<double> values = {0.0, 0.5, INF, 1.0};
  const auto line = trace_polyline(xs, values, RANGE, 1.0, PLOT, scratch);
  // The NaN distance and the infinite value each drop their whole pair, leaving 880 m at 0 and
  // 1120 m at 1.
  ASSERT_EQ(line.size(), 2u);
  EXPECT_EQ(line[0], QPointF(22.0, 148.0));
  EXPECT_EQ(line[1], QPointF(458.0, 130.0));

  const std::vector<double> one = {1000.0};
  // A single point draws nothing, as does an empty input.
  EXPECT_TRUE(trace_polyline(one, one, RANGE, 1.0, PLOT, scratch).empty());
  EXPECT_TRUE(trace_polyline({}, {}, RANGE, 1.0, PLOT, scratch).empty());
}

// Points of the result by pixel column.
std::map<int, int> per_column(std::span<const QPointF> line) {
  std::map<int, int> count;
  for (const QPointF& p : line) ++count[static_cast<int>(std::floor(p.x()))];
  return count;
}

TEST(TracePolyline, DenseSamplesKeepAtMostFourPointsAColumnAndTheirExtremes) {
  // 40 samples a pixel column, swinging over the whole plot height: all columns are crowded.
  std::vector<double> xs, values;
  for (int i = 0; i < 436 * 40; ++i) {
    xs.push_back(880.0 + 240.0 * i / (436 * 40));
    // Values cycle through 0, 1/6 ... 1 every 7 samples, so each column holds both the plot's
    // bottom and its top.
    values.push_back((i % 7) / 6.0);
  }
  TraceScratch scratch;
  const auto line = trace_polyline(xs, values, RANGE, 1.0, PLOT, scratch);
  for (const auto& [column, count] : per_column(line)) EXPECT_LE(count, 4) << column;
  // Every column still reaches the plot's top and bottom.
  std::map<int, std::pair<double, double>> extent;
  for (const QPointF& p : line) {
    // The first point of a column seeds its min and max; later points widen them.
    auto [it, fresh] = extent.try_emplace(static_cast<int>(std::floor(p.x())), p.y(), p.y());
    it->second.first = std::min(it->second.first, p.y());
    it->second.second = std::max(it->second.second, p.y());
  }
  // The first and last columns are left out, as they hold only part of a column's samples.
  for (int column = 23; column < 457; ++column) {
    ASSERT_TRUE(extent.count(column)) << column;
    EXPECT_EQ(extent[column].first, 130.0) << column;
    EXPECT_EQ(extent[column].second, 148.0) << column;
  }
  EXPECT_EQ(line.front().x(), 22.0);
  // The last sample sits at 240 * 17439 / 17440 m, so its x is about 457.975.
  EXPECT_NEAR(line.back().x(), 458.0, 0.05);  // the last sample, just short of the end
}

// Distance from p to the segment a-b.
double to_segment(QPointF p, QPointF a, QPointF b) {
  const QPointF d = b - a;
  const double len2 = QPointF::dotProduct(d, d);
  // t is the projection of p onto the segment, clamped to its ends; a zero-length segment falls
  // back to a.
  const double t = len2 > 0 ? std::clamp(QPointF::dotProduct(p - a, d) / len2, 0.0, 1.0) : 0.0;
  const QPointF q = a + t * d - p;
  return std::hypot(q.x(), q.y());
}

TEST(TracePolyline, SmoothTraceIsThinnedButStaysOnTheLine) {
  std::vector<double> xs, values;
  for (double d = 880.0; d <= 1120.0; d += 0.35) {
    xs.push_back(d);
    values.push_back(0.5 + 0.5 * std::sin(d / 20.0));
  }
  TraceScratch scratch;
  const auto line = trace_polyline(xs, values, RANGE, 1.0, PLOT, scratch);
  const std::vector<QPointF> kept(line.begin(), line.end());
  // About 686 samples, at 0.35 m apart.
  EXPECT_LT(kept.size(), xs.size() / 3);
  // Every sample lies within a pixel of the drawn line (the nearer-than-a-pixel rule), far
  // below a trace's pen width.
  for (std::size_t i = 0; i < xs.size(); ++i) {
    // The unthinned mapping of the sample, with a scale of 1.
    const QPointF p(22.0 + (xs[i] - 880.0) / 240.0 * 436.0, 130.0 + (1.0 - values[i]) * 18.0);
    double best = INF;
    for (std::size_t k = 0; k + 1 < kept.size(); ++k) {
      best = std::min(best, to_segment(p, kept[k], kept[k + 1]));
    }
    EXPECT_LT(best, 1.0) << "sample " << i;
  }
}

}  // namespace
}  // namespace pistaro
