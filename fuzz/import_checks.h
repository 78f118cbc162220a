/*
 * Aborts on any imported lap that breaks the library's rules; the import fuzz targets call it once
 * a read succeeds.
 */
#pragma once

// What every imported lap must be, whatever file it came from.
#include <cstdlib>

#include "core/analysis/lap_data.h"
#include "core/analysis/lap_rules.h"
#include "core/formats/channel_lap.h"

namespace pistaro::fuzz {

inline void check_imported_lap(const LapData& lap) {
  if (lap.samples.size() < MIN_IMPORT_SAMPLES || !lap_time_in_bounds(lap.lap_time_s)) std::abort();
  for (std::size_t i = 0; i < lap.samples.size(); ++i) {
    const Sample& s = lap.samples[i];
    // Throttle and brake must lie within 0 to 1 inclusive, so exactly 0 or 1 passes.
    if (!finite_sample(s) || s.throttle < 0.0 || s.throttle > 1.0 || s.brake < 0.0 || s.brake > 1.0)
      std::abort();
    // Neighbouring samples may repeat a distance or time but never go back.
    if (i > 0 &&
        (s.distance_m < lap.samples[i - 1].distance_m || s.time_s < lap.samples[i - 1].time_s))
      std::abort();
  }
}

}  // namespace pistaro::fuzz
