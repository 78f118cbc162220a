#pragma once

#include <optional>
#include <string>
#include <string_view>

#include "core/formats/motec_export.h"
#include "core/library/storage.h"

namespace pistaro {

// A library lap's two MoTeC files and their names, which share one stem: the analysis finds the
// .ldx beside the .ld by that stem.
struct MotecLapExport {
  std::string ld_name;   // "<track>_<car>_<m-ss.mmm>.ld", safe on every file system
  std::string ldx_name;  // the same with .ldx
  MotecFiles files;
};

// The lap `lap_id` (already checked with TelemetryStore::is_valid_lap_id) as MoTeC files, with its
// pilot's name as the driver and its label as the comment; absent when there is no such lap.
// Throws MotecFormatError for a lap that cannot be exported, StoreError for an unreadable file.
std::optional<MotecLapExport> motec_export_of_library_lap(const TelemetryStore& store,
                                                          std::string_view lap_id);

}  // namespace pistaro
