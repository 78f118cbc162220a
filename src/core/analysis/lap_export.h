#pragma once

#include <string>
#include <string_view>

#include "core/analysis/lap_data.h"

namespace pistaro {

// The lap as CSV: the header row "distance_m,time_s,speed_kmh,throttle,brake,steering,gear,rpm"
// (with ",x_m,z_m" after it when any sample has a position, empty where one has none), then one row
// per sample in recording order, numbers in the JSON writer's shortest round-trip form ('.'
// decimals), a value that is not a finite number as an empty field, "\n" line ends.
std::string lap_csv_text(const LapData& lap);

// "<track>_<car>_<m-ss.mmm>.<extension>" with every character of the names other than ASCII
// letters, digits, '-' and '_' written as '_', so the name is safe on every file system and in a
// header.
std::string lap_export_file_name(std::string_view track, std::string_view car, double lap_time_s,
                                 std::string_view extension);

}  // namespace pistaro
