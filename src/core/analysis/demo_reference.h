#pragma once

#include "core/analysis/lap_data.h"

namespace pistaro {

// The synthetic reference lap that demo mode seeds the recorder with: 900 evenly spaced samples,
// the same pedal shape as the demo source but a faster speed profile, and its pedal events.
LapData build_demo_reference(double track_length_m = 4200.0, double lap_time_s = 91.4);

}  // namespace pistaro
