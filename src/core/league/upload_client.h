#pragma once

#include <chrono>
#include <optional>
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
// What became of one upload.
struct UploadResult {
  // The site took the lap: its reply is a JSON object whose last "ok" is truthy (true, a non-zero
  // number, a non-empty string, array or object).
  bool ok = false;
  // HTTP status of the reply; 0 when no reply came (no connection, time-out, a broken exchange).
  long status = 0;
  // Why not, when not ok: the site's "error" as text ("erro" when it has none), or what went
  // wrong with the reply or the exchange.
  std::string error;
  // How long the site asked to be left alone (Retry-After), when it said so.
  std::optional<std::chrono::seconds> retry_after = {};
  // Asking again would get the same answer (a redirect refused by the transport's rules), though
  // no status says so.
  bool lasting = false;

  bool operator==(const UploadResult&) const = default;
};

// The site's reply (status and raw body) turned into the result of upload_lap.
UploadResult interpret_reply(long status, std::string_view body);

// The result made for an exchange that brought no reply.
UploadResult upload_failure(std::string_view error);

class HttpCancel;

// Posts one lap and returns what the site answered, or a failure with status 0 when the exchange
// fails. Throws UploadError for an address that cannot be sent to at all. `cancel` lets another
// thread end the exchange (the result is then a failure with CANCELLED_TEXT).
UploadResult upload_lap(std::string_view site_url, std::string_view pilot_name, const LapData& lap,
                        double timeout_s = 20.0, HttpCancel* cancel = nullptr);

}  // namespace pistaro
