// Builds without libcurl (the Windows console build) have no HTTP client: every upload ends as a
// failure that the status line shows, and the lap stays in the library.
#include "core/app/upload_client.h"

namespace pistaro {

UploadResult upload_lap(std::string_view /*site_url*/, std::string_view /*pilot_name*/,
                        const LapData& /*lap*/, double /*timeout_s*/) {
  return upload_failure("envio indisponível nesta versão (sem libcurl)");
}

}  // namespace pistaro
