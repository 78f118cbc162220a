#include "core/analysis/theoretical_best.h"

#include <algorithm>
#include <cmath>

#include "core/analysis/corners.h"

namespace pistaro {
namespace {

constexpr std::size_t MIN_CORNERS = 4;
constexpr int MINI_SECTORS = 10;
// How far a lap may stop short of a sector's end and still be timed over it.
constexpr double MAX_EXTRAPOLATION_M = 30.0;
constexpr double MIN_SPEED_MS = 1.0;

// The lap's time at d, carried past its ends at its speed there.
std::optional<double> time_at(const LapTrace& t, double d) {
  if (d < t.first_m()) {
    const double gap = t.first_m() - d;
    if (gap > MAX_EXTRAPOLATION_M) return std::nullopt;
    return t.time.front() - gap / std::max(t.speed.front() / 3.6, MIN_SPEED_MS);
  }
  if (d > t.last_m()) {
    const double gap = d - t.last_m();
    if (gap > MAX_EXTRAPOLATION_M) return std::nullopt;
    return t.time.back() + gap / std::max(t.speed.back() / 3.6, MIN_SPEED_MS);
  }
  return t.at(t.time, d);
}

double lap_time_of(const LapData& lap, const LapTrace& t) {
  return lap.lap_time_s > 0.0 ? lap.lap_time_s : t.time.back() - t.time.front();
}

}  // namespace

std::vector<SectorSpan> lap_sectors(const LapTrace& lap) {
  std::vector<SectorSpan> sectors;
  if (!lap.ready()) return sectors;
  const std::vector<Corner> corners = find_corners(lap);
  if (corners.size() >= MIN_CORNERS) {
    for (std::size_t k = 0; k < corners.size(); ++k) {
      const double start =
          k == 0 ? lap.first_m() : (corners[k - 1].end_m + corners[k].start_m) / 2.0;
      const double end = k + 1 == corners.size()
                             ? lap.last_m()
                             : (corners[k].end_m + corners[k + 1].start_m) / 2.0;
      sectors.push_back({corners[k].name, start, end});
    }
    return sectors;
  }
  const double length = lap.last_m() - lap.first_m();
  for (int k = 0; k < MINI_SECTORS; ++k) {
    const double start = lap.first_m() + length * k / MINI_SECTORS;
    const double end =
        k + 1 == MINI_SECTORS ? lap.last_m() : lap.first_m() + length * (k + 1) / MINI_SECTORS;
    sectors.push_back({"S" + std::to_string(k + 1), start, end});
  }
  return sectors;
}

std::optional<double> sector_time(const LapTrace& lap, double start_m, double end_m) {
  if (!lap.ready()) return std::nullopt;
  const std::optional<double> t0 = time_at(lap, start_m);
  const std::optional<double> t1 = time_at(lap, end_m);
  if (!t0 || !t1 || !std::isfinite(*t0) || !std::isfinite(*t1)) return std::nullopt;
  return *t1 - *t0;
}

std::optional<TheoreticalBest> theoretical_best(const std::vector<LapPtr>& laps) {
  std::vector<LapTrace> traces;
  traces.reserve(laps.size());
  std::optional<std::size_t> fastest;
  double fastest_s = 0.0;
  for (std::size_t i = 0; i < laps.size(); ++i) {
    traces.emplace_back(laps[i] ? LapTrace(*laps[i]) : LapTrace());
    if (!traces.back().ready()) continue;
    const double t = lap_time_of(*laps[i], traces.back());
    if (!(t > 0.0) || !std::isfinite(t)) continue;
    if (!fastest || t < fastest_s) {
      fastest = i;
      fastest_s = t;
    }
  }
  if (!fastest) return std::nullopt;

  // The first sector is timed from the line and the last to it, so each lap's sectors add up
  // to its lap time and the best sectors to the theoretical best.
  const auto timed = [&](std::size_t i, const SectorSpan& span, bool first,
                         bool last) -> std::optional<double> {
    const std::optional<double> t = sector_time(traces[i], span.start_m, span.end_m);
    if (!t) return std::nullopt;
    const LapTrace& trace = traces[i];
    const double lap_s = lap_time_of(*laps[i], trace);
    // The clock reads 0 at the line when the lap's samples lie within its lap time; any other
    // clock is taken to start at the first sample.
    const bool from_line = laps[i]->lap_time_s > 0.0 && trace.time.front() >= 0.0 &&
                           trace.time.back() <= laps[i]->lap_time_s + 1.0;
    const double line_s = from_line ? 0.0 : trace.time.front();
    const double from = first ? line_s : trace.at(trace.time, span.start_m);
    const double to = last ? line_s + lap_s : trace.at(trace.time, span.end_m);
    return first && last ? lap_s : first || last ? to - from : *t;
  };

  TheoreticalBest out;
  out.fastest_index = *fastest;
  out.fastest_lap_s = fastest_s;
  std::vector<SectorSpan> spans = lap_sectors(traces[*fastest]);
  if (!spans.empty()) spans.front().start_m = std::min(spans.front().start_m, 0.0);
  double sum = 0.0;
  for (std::size_t k = 0; k < spans.size(); ++k) {
    const bool first = k == 0;
    const bool last = k + 1 == spans.size();
    const std::optional<double> own = timed(*fastest, spans[k], first, last);
    BestSector best{std::move(spans[k]), own.value_or(0.0), *fastest};
    for (std::size_t i = 0; i < traces.size(); ++i) {
      if (i == *fastest || !traces[i].ready() || !laps[i]) continue;
      const double lap_s = lap_time_of(*laps[i], traces[i]);
      if (!(lap_s > 0.0) || !std::isfinite(lap_s)) continue;
      const std::optional<double> t = timed(i, best.span, first, last);
      if (t && *t > 0.0 && *t < best.best_s) {
        best.best_s = *t;
        best.lap_index = i;
      }
    }
    sum += best.best_s;
    out.sectors.push_back(std::move(best));
  }
  out.theoretical_best_s = sum;
  out.gap_s = std::max(0.0, fastest_s - sum);
  return out;
}

}  // namespace pistaro
