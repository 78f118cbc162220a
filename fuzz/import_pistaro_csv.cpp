// Our CSV export read back -> LapData. Any bytes either read as a lap or fail with ImportError; a
// lap that was read writes a CSV that reads back to the very same samples.
#include <cmath>
#include <cstdint>
#include <cstdlib>

#include "core/analysis/lap_export.h"
#include "core/analysis/lap_rules.h"
#include "core/formats/channel_lap.h"
#include "core/formats/import_error.h"
#include "core/formats/pistaro_csv.h"
#include "fuzz_support.h"

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size) {
  using namespace pistaro;
  LapData lap;
  try {
    lap = read_pistaro_csv(fuzz::as_text(data, size));
  } catch (const ImportError&) {
    return 0;
  }
  if (lap.samples.size() < MIN_IMPORT_SAMPLES || !lap_time_in_bounds(lap.lap_time_s)) std::abort();
  for (const Sample& s : lap.samples) {
    if (!finite_sample(s)) std::abort();
  }
  if (read_pistaro_csv(lap_csv_text(lap)).samples != lap.samples) std::abort();
  return 0;
}
