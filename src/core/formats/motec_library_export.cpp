/*
 * Turns a stored lap into MoTeC files, with driver, event, session and comment taken from the
 * store, and names the .ld and .ldx from the lap's track, car and time.
 */
#include "core/formats/motec_library_export.h"

#include "core/analysis/lap_export.h"

namespace pistaro {

std::optional<MotecLapExport> motec_export_of_library_lap(const TelemetryStore& store,
                                                          std::string_view lap_id) {
  std::optional<StoredLap> stored = store.get_stored_lap(lap_id);
  if (!stored) return std::nullopt;
  MotecExportInfo info;
  // A lap with no pilot id, or whose pilot the store no longer finds, leaves the driver unset.
  if (!stored->summary.pilot_id.empty())
    if (const std::optional<Pilot> pilot = store.get_pilot(stored->summary.pilot_id))
      info.driver = pilot->name;
  info.event = "Pistaro";
  info.session = std::string(lap_id);
  info.comment = stored->summary.label;
  const LapData& lap = stored->lap;
  return MotecLapExport{lap_export_file_name(lap.track, lap.car, lap.lap_time_s, "ld"),
                        lap_export_file_name(lap.track, lap.car, lap.lap_time_s, "ldx"),
                        motec_files_for_lap(lap, info)};
}

}  // namespace pistaro
