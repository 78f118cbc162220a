#pragma once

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

// The canonical one-line ASCII text of the document (reference files).
std::string lap_document_text(const LapData& lap);
// Appends the same text to `out`, for writers that nest the document (upload bodies).
void append_lap_document(std::string& out, const LapData& lap);
// Appends the document's members without the braces around them, for writers that add members
// of their own to the same object (library files).
void append_lap_document_members(std::string& out, const LapData& lap);
// Parses text and reads it; throws json::ParseError or LapDocumentError.
LapData parse_lap_document(std::string_view text);

}  // namespace pistaro
