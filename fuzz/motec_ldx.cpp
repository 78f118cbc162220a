// .ldx text -> MotecLapMarkers. Any text either reads as markers or fails with MotecFormatError;
// markers that were read write again, and that text reads back with the same beacons.
#include <cmath>
#include <cstdint>
#include <cstdlib>

#include "core/formats/motec_ld.h"
#include "fuzz_support.h"

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size) {
  using namespace pistaro;
  MotecLapMarkers markers;
  try {
    markers = read_ldx(fuzz::as_text(data, size));
  } catch (const MotecFormatError&) {
    return 0;
  }
  const MotecLapMarkers again = read_ldx(write_ldx(markers));
  if (again.beacon_times_s.size() != markers.beacon_times_s.size()) std::abort();
  for (std::size_t i = 0; i < again.beacon_times_s.size(); ++i)
    // Written in microseconds with two decimals.
    if (std::abs(again.beacon_times_s[i] - markers.beacon_times_s[i]) >
        1e-8 + 1e-15 * markers.beacon_times_s[i])
      std::abort();
  if (again.total_laps != markers.total_laps || again.fastest_lap != markers.fastest_lap)
    std::abort();
  return 0;
}
