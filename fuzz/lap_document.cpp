// Lap document text (reference files, library laps, upload bodies) -> LapData.
// Any text either reads as a lap or fails with the two documented errors; a lap that was read
// writes a canonical text that reads back to the same text ("nothing lost").
#include <cstdint>
#include <cstdlib>
#include <string>

#include "core/analysis/lap_document.h"
#include "core/json/json_reader.h"
#include "fuzz_support.h"

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size) {
  using namespace pistaro;
  LapData lap;
  try {
    lap = parse_lap_document(fuzz::as_text(data, size));
  } catch (const json::ParseError&) {
    return 0;
  } catch (const LapDocumentError&) {
    return 0;
  }
  const std::string text = lap_document_text(lap);
  // The canonical text of a lap must read back, and write back identically.
  const LapData again = parse_lap_document(text);
  if (lap_document_text(again) != text) std::abort();
  return 0;
}
