#pragma once

#include <map>
#include <string>
#include <string_view>

#include "core/formats/channel_lap.h"

namespace pistaro {

// i2's CSV export: the details block ("Format", "Venue", "Vehicle", "Driver", "Sample Rate"…),
// then a row of channel names, a row of units and the rows of values.
struct MotecCsv {
  // The details by key, as written (both key/value pairs of a row: i2 writes two per row).
  std::map<std::string, std::string> details;
  LapChannels channels;
};

// Whether the text's first row is i2's "Format","MoTeC CSV File".
bool looks_like_motec_csv(std::string_view text);

// Reads the file; throws ImportError for a text that is not such a file, a cut one, rows of
// different lengths, numbers that are not numbers or a sample rate no logger has.
MotecCsv read_motec_csv(std::string_view text);

// A detail, or "" when the file has none.
std::string motec_detail(const MotecCsv& file, const std::string& key);

}  // namespace pistaro
