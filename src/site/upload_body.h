#pragma once

#include <string>
#include <string_view>
#include <variant>

#include "core/analysis/lap_data.h"

namespace pistaro::site {

// An upload the site takes: the trimmed pilot name, the lap as read, and its canonical document
// text (what is stored and handed back as a reference file).
struct LapUpload {
  std::string pilot;
  LapData lap;
  std::string document;
};

// Why an upload is refused: a 4xx status and a text for the pilot.
struct UploadRefusal {
  int status = 400;
  std::string error;
};

// Names beyond this many bytes are refused: they come from the game, which never sends such.
inline constexpr std::size_t MAX_NAME_BYTES = 400;

// Reads {"pilot_name": …, "lap": <lap document>} as the client posts it, with the lap document's
// own reading rules, and checks what the site needs of a lap: a valid pilot name, a track and a
// car, a lap time a driven lap can have, a date and samples. Never throws.
std::variant<LapUpload, UploadRefusal> read_upload_body(std::string_view body);

}  // namespace pistaro::site
