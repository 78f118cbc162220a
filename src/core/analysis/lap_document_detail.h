#pragma once

// The lap document as a RapidJSON tree, for the core's own readers and writers that hold one
// (library files, the upload outbox); everyone else goes through lap_document.h.

#include <rapidjson/document.h>

#include "core/analysis/lap_data.h"
#include "core/analysis/lap_document.h"

namespace pistaro {

// The lap document as an ordered JSON object: track, car, lap_time_s, max_speed_kmh, created_at,
// samples, events.
rapidjson::Document to_dict(const LapData& lap);
// Reads a parsed document. Throws LapDocumentError when it is unreadable. Beyond the document's
// rules: "track" and "car", when present, must be strings; sample members must be JSON numbers
// (NaN and infinities included) and the gear a whole number within 64 bits (5.0 reads as 5).
LapData from_dict(const rapidjson::Value& document);

}  // namespace pistaro
