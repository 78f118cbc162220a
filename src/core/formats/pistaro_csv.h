#pragma once

#include <string_view>

#include "core/analysis/lap_data.h"

namespace pistaro {

// Whether the text begins as our own CSV export does (its header row).
bool looks_like_pistaro_csv(std::string_view text);

// Our CSV export read back: the samples exactly as they were written (the export writes each
// number in its shortest round-trip form), the lap time as the recorder would estimate it from
// them, the top speed and the events along the lap. The CSV holds no track or car: they stay
// empty. Throws ImportError for a text that is not such a file or no lap.
LapData read_pistaro_csv(std::string_view text);

}  // namespace pistaro
