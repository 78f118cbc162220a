#pragma once

#include <cstddef>
#include <functional>
#include <optional>
#include <string>
#include <vector>

#include "core/analysis/lap_data.h"
#include "core/analysis/lap_trace.h"

namespace pistaro {

struct SectorSpan {
  std::string name;
  double start_m = 0.0;
  double end_m = 0.0;
};

// The sectors of a lap, covering its samples end to end: one per corner (braked or lifted),
// split at the midpoints between corners, named after them; ten equal mini-sectors "S1" … "S10"
// when it has fewer than four.
std::vector<SectorSpan> lap_sectors(const LapTrace& lap);

// The lap's time over [start_m, end_m]: its interpolated time at the end less at the start. A lap
// that stops short of either end by a few metres is carried there at its speed at that end; one
// that misses more of the sector has no time for it.
std::optional<double> sector_time(const LapTrace& lap, double start_m, double end_m);

struct BestSector {
  SectorSpan span;
  double best_s = 0.0;
  std::size_t lap_index = 0;  // index into the laps given
};

struct TheoreticalBest {
  std::vector<BestSector> sectors;
  double theoretical_best_s = 0.0;
  std::size_t fastest_index = 0;
  double fastest_lap_s = 0.0;
  double gap_s = 0.0;  // fastest − theoretical, never below 0
};

// The best time of each sector of the fastest lap across laps of one track and car, and their
// sum. The first sector is timed from the line and the last to the line, so a lap's sectors add
// up to its lap time even where its first sample lies after the line, and the best sectors add
// up to the theoretical best. Absent when no lap has two samples and a time.
std::optional<TheoreticalBest> theoretical_best(const std::vector<LapPtr>& laps);

// Lap `index` of a set read on demand; null when it cannot be read. Called from several threads
// at once.
using LapSupplier = std::function<LapPtr(std::size_t index)>;

// The same over `listed_s.size()` laps read one at a time, for a library too large to hold: only
// the fastest lap, one lap per worker and the per-sector bests are kept. `listed_s[i]` is the lap
// time that lap i's listing shows: the fastest is looked for in that order, so that most laps are
// read once; a lap listed without a time is read to learn it. Up to `workers` threads read.
std::optional<TheoreticalBest> theoretical_best(const LapSupplier& supply,
                                                const std::vector<double>& listed_s,
                                                unsigned workers = 1);

}  // namespace pistaro
