// An upload body as the league site receives it -> read_upload_body. Any body gives an answer
// without an exception; a refusal is a 4xx with a text; a lap taken has a valid pilot name, a
// lap time in bounds, and a stored document that reads back to the same text.
#include <cstdint>
#include <cstdlib>
#include <variant>

#include "core/analysis/lap_document.h"
#include "core/analysis/lap_rules.h"
#include "core/settings/pilot_settings.h"
#include "fuzz_support.h"
#include "site/upload_body.h"

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size) {
  using namespace pistaro;
  const auto read = site::read_upload_body(fuzz::as_text(data, size));
  if (const auto* refusal = std::get_if<site::UploadRefusal>(&read)) {
    if (refusal->status < 400 || refusal->status > 499 || refusal->error.empty()) std::abort();
    return 0;
  }
  const auto& upload = std::get<site::LapUpload>(read);
  if (!is_valid_pilot_name(upload.pilot) || upload.pilot != normalize_pilot_name(upload.pilot)) {
    std::abort();
  }
  if (!lap_time_in_bounds(upload.lap.lap_time_s) || upload.lap.track.empty() ||
      upload.lap.samples.size() < 2) {
    std::abort();
  }
  if (lap_document_text(parse_lap_document(upload.document)) != upload.document) std::abort();
  return 0;
}
