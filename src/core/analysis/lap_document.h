#pragma once

#include <rapidjson/document.h>

#include <stdexcept>
#include <string>
#include <string_view>

#include "core/analysis/lap_data.h"

namespace pistaro {

// A lap document that breaks the document's rules (or is not an object at all).
class LapDocumentError : public std::runtime_error {
 public:
  using std::runtime_error::runtime_error;
};

// The lap document as an ordered JSON object: track, car, lap_time_s, max_speed_kmh, created_at,
// samples, events. Callers may append members (library files) or nest it (upload bodies).
rapidjson::Document to_dict(const LapData& lap);
// Reads a parsed document. Throws LapDocumentError when it is unreadable. Beyond the document's
// rules: "track" and "car", when present, must be strings; sample members must be JSON numbers
// (NaN and infinities included) and the gear a whole number within 64 bits (5.0 reads as 5).
LapData from_dict(const rapidjson::Value& document);

// The canonical one-line ASCII text of the document (reference files).
std::string lap_document_text(const LapData& lap);
// Appends the same text to `out`, for writers that wrap the document (upload bodies, library files).
void append_lap_document(std::string& out, const LapData& lap);
// Parses text and reads it; throws json::ParseError or LapDocumentError.
LapData parse_lap_document(std::string_view text);

}  // namespace pistaro
