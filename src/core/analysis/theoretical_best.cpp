#include "core/analysis/theoretical_best.h"

#include <algorithm>
#include <atomic>
#include <cmath>
#include <mutex>
#include <thread>
#include <utility>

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

namespace {

// A lap in hand: its document and its trace, with its time when it has two samples and a time.
struct HeldLap {
  LapPtr lap;
  LapTrace trace;
  std::optional<double> time_s;
};

HeldLap hold(LapPtr lap) {
  HeldLap held{std::move(lap), LapTrace(), std::nullopt};
  if (!held.lap) return held;
  held.trace = LapTrace(*held.lap);
  if (!held.trace.ready()) return held;
  const double t = lap_time_of(*held.lap, held.trace);
  if (t > 0.0 && std::isfinite(t)) held.time_s = t;
  return held;
}

// The lap's time over the span. The first sector is timed from the line and the last to it, so
// each lap's sectors add up to its lap time and the best sectors to the theoretical best.
std::optional<double> timed(const HeldLap& held, const SectorSpan& span, bool first, bool last) {
  const std::optional<double> t = sector_time(held.trace, span.start_m, span.end_m);
  if (!t) return std::nullopt;
  const LapTrace& trace = held.trace;
  const LapData& lap = *held.lap;
  const double lap_s = lap_time_of(lap, trace);
  // The clock reads 0 at the line when the lap's samples lie within its lap time; any other
  // clock is taken to start at the first sample.
  const bool from_line = lap.lap_time_s > 0.0 && trace.time.front() >= 0.0 &&
                         trace.time.back() <= lap.lap_time_s + 1.0;
  const double line_s = from_line ? 0.0 : trace.time.front();
  const double from = first ? line_s : trace.at(trace.time, span.start_m);
  const double to = last ? line_s + lap_s : trace.at(trace.time, span.end_m);
  return first && last ? lap_s : first || last ? to - from : *t;
}

// The best time of each sector among other laps than the fastest; equal times go to the lap
// that comes first, whichever thread saw it.
struct SectorBests {
  std::vector<std::optional<std::pair<double, std::size_t>>> best;

  void offer(std::size_t k, double t, std::size_t index) {
    auto& b = best[k];
    if (!b || t < b->first || (t == b->first && index < b->second)) b = {t, index};
  }
  void merge(const SectorBests& other) {
    for (std::size_t k = 0; k < best.size(); ++k) {
      if (other.best[k]) offer(k, other.best[k]->first, other.best[k]->second);
    }
  }
};

// The fastest lap: laps are read in the order of their listed times until one shows the time it
// is listed with; laps listed without a time are all read. Equal times go to the first lap.
std::optional<std::pair<std::size_t, HeldLap>> find_fastest(const LapSupplier& supply,
                                                            const std::vector<double>& listed_s) {
  std::optional<std::pair<std::size_t, HeldLap>> fastest;
  const auto consider = [&](std::size_t i, HeldLap held) {
    if (!held.time_s) return false;
    if (!fastest || *held.time_s < *fastest->second.time_s ||
        (*held.time_s == *fastest->second.time_s && i < fastest->first)) {
      fastest.emplace(i, std::move(held));
    }
    return true;
  };
  std::vector<std::size_t> listed;
  for (std::size_t i = 0; i < listed_s.size(); ++i) {
    if (listed_s[i] > 0.0 && std::isfinite(listed_s[i])) {
      listed.push_back(i);
    } else {
      consider(i, hold(supply(i)));
    }
  }
  std::sort(listed.begin(), listed.end(), [&](std::size_t a, std::size_t b) {
    return listed_s[a] != listed_s[b] ? listed_s[a] < listed_s[b] : a < b;
  });
  for (const std::size_t i : listed) {
    // Every lap still to come is listed slower (or as fast, and later).
    if (fastest && listed_s[i] > *fastest->second.time_s) break;
    HeldLap held = hold(supply(i));
    const bool as_listed = held.time_s && *held.time_s == listed_s[i];
    if (consider(i, std::move(held)) && as_listed) break;
  }
  return fastest;
}

}  // namespace

std::optional<TheoreticalBest> theoretical_best(const std::vector<LapPtr>& laps) {
  std::vector<double> listed_s;
  listed_s.reserve(laps.size());
  for (const LapPtr& lap : laps) listed_s.push_back(lap ? lap->lap_time_s : 0.0);
  return theoretical_best([&](std::size_t i) { return laps[i]; }, listed_s);
}

std::optional<TheoreticalBest> theoretical_best(const LapSupplier& supply,
                                                const std::vector<double>& listed_s,
                                                unsigned workers) {
  std::optional<std::pair<std::size_t, HeldLap>> found = find_fastest(supply, listed_s);
  if (!found) return std::nullopt;
  const std::size_t fastest = found->first;
  const HeldLap& fastest_lap = found->second;

  std::vector<SectorSpan> spans = lap_sectors(fastest_lap.trace);
  if (!spans.empty()) spans.front().start_m = std::min(spans.front().start_m, 0.0);
  const auto is_first = [&](std::size_t k) { return k == 0; };
  const auto is_last = [&](std::size_t k) { return k + 1 == spans.size(); };

  // Every other lap, read and timed over each sector by a few workers, and let go at once.
  SectorBests others{std::vector<std::optional<std::pair<double, std::size_t>>>(spans.size())};
  std::mutex merge_mutex;
  std::atomic<std::size_t> next{0};
  const auto work = [&] {
    SectorBests mine{std::vector<std::optional<std::pair<double, std::size_t>>>(spans.size())};
    for (std::size_t i = next++; i < listed_s.size(); i = next++) {
      if (i == fastest) continue;
      const HeldLap held = hold(supply(i));
      if (!held.time_s) continue;
      for (std::size_t k = 0; k < spans.size(); ++k) {
        const std::optional<double> t = timed(held, spans[k], is_first(k), is_last(k));
        if (t && *t > 0.0) mine.offer(k, *t, i);
      }
    }
    const std::lock_guard lock(merge_mutex);
    others.merge(mine);
  };
  {
    const auto helpers = static_cast<unsigned>(
        std::min<std::size_t>(std::max(workers, 1u), listed_s.size() / 8 + 1) - 1);
    std::vector<std::jthread> threads;
    for (unsigned t = 0; t < helpers; ++t) threads.emplace_back(work);
    work();
  }

  TheoreticalBest out;
  out.fastest_index = fastest;
  out.fastest_lap_s = *fastest_lap.time_s;
  double sum = 0.0;
  for (std::size_t k = 0; k < spans.size(); ++k) {
    const std::optional<double> own = timed(fastest_lap, spans[k], is_first(k), is_last(k));
    BestSector best{std::move(spans[k]), own.value_or(0.0), fastest};
    // Without a time of its own the fastest lap keeps the sector at 0, as no time beats that.
    if (own && others.best[k] && others.best[k]->first < best.best_s) {
      best.best_s = others.best[k]->first;
      best.lap_index = others.best[k]->second;
    }
    sum += best.best_s;
    out.sectors.push_back(std::move(best));
  }
  out.theoretical_best_s = sum;
  out.gap_s = std::max(0.0, out.fastest_lap_s - sum);
  return out;
}

}  // namespace pistaro
