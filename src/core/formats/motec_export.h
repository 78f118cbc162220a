#pragma once

#include <string>

#include "core/analysis/lap_data.h"
#include "core/formats/motec_ld.h"

namespace pistaro {

// The steady rate the lap is resampled to for the analysis (see motec_export.cpp for the reason).
inline constexpr int MOTEC_EXPORT_RATE_HZ = 60;

// Who and when, for the log's header; the lap itself names the track (venue) and car (vehicle).
struct MotecExportInfo {
  std::string driver;   // the pilot's name
  std::string event;    // e.g. "Pistaro"
  std::string session;  // e.g. the lap's id
  std::string comment;
};

// The lap as a MoTeC session: every channel resampled by time at MOTEC_EXPORT_RATE_HZ over
// [0, lap_time_s], with the names and units the analysis's maths expect ("Ground Speed" km/h,
// "Throttle Pos" %, "Brake Pos" %, "Steering Angle", "Gear", "Engine RPM", "Lap Distance" m,
// "Lap Time" s, and the world position when the lap has one). The date and time are the lap's
// created_at in local time. Throws MotecFormatError for a lap with fewer than two samples.
MotecSession motec_session_for_lap(const LapData& lap, const MotecExportInfo& info);

// The markers of a log holding one lap from 0 to lap_time_s: a beacon at its start and one at its
// end, so the analysis counts an empty out-lap, the lap (number 2, the fastest) and an empty
// in-lap.
MotecLapMarkers motec_markers_for_lap(const LapData& lap);

// Both files of a lap, ready to be written.
struct MotecFiles {
  std::string ld;
  std::string ldx;
};
MotecFiles motec_files_for_lap(const LapData& lap, const MotecExportInfo& info);

}  // namespace pistaro
