#pragma once

#include <rapidjson/document.h>

#include <stdexcept>
#include <string>
#include <string_view>

#include "core/analysis/lap_data.h"

namespace pistaro {

// The site address cannot be made into a request (no scheme, or a scheme other than http/https).
class UploadError : public std::runtime_error {
 public:
  using std::runtime_error::runtime_error;
};

inline constexpr std::string_view UPLOAD_PATH = "/api/upload-lap.php?debug=1";

// The address a lap is posted to.
std::string upload_url(std::string_view site_url);
// The ASCII body: {"pilot_name": …, "lap": <lap document>}.
std::string upload_body(std::string_view pilot_name, const LapData& lap);
// The site's reply turned into the result of upload_lap (status and raw body).
rapidjson::Document interpret_reply(long status, std::string_view body);

// The result made for a failed exchange: {"ok": false, "error": error}.
rapidjson::Document upload_failure(std::string_view error);

// Posts one lap and returns the site's reply as parsed JSON, or {"ok": false, "error": …} when
// the exchange fails. Throws UploadError for an address that cannot be sent to at all.
rapidjson::Document upload_lap(std::string_view site_url, std::string_view pilot_name,
                               const LapData& lap, double timeout_s = 20.0);

}  // namespace pistaro
