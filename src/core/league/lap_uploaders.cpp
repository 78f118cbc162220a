/*
 * Turns upload results into the Portuguese status lines. It also offers an uploader that does the
 * whole upload inside submit() and holds the status until take_status() collects it.
 */
#include "core/league/lap_uploaders.h"

#include <exception>
#include <utility>

#include "core/league/upload_client.h"

namespace pistaro {
namespace {

constexpr std::string_view SENT_PREFIX = "Enviado ao site \u00b7 ";
constexpr std::string_view FAILED_PREFIX = "Falha no envio: ";

std::string failure(std::string_view detail) {
  std::string text(FAILED_PREFIX);
  text += detail;
  return text;
}

}  // namespace

std::string upload_status_text(const UploadResult& result, std::string_view pilot_name) {
  if (!result.ok) return failure(result.error);
  std::string text(SENT_PREFIX);
  text += pilot_name;
  return text;
}

std::string upload_and_describe(std::string_view site_url, std::string_view pilot_name,
                                const LapData& lap, double timeout_s) {
  // Every exception is caught, so submit() ends with a status text whatever upload_lap throws.
  try {
    return upload_status_text(upload_lap(site_url, pilot_name, lap, timeout_s), pilot_name);
  } catch (const std::exception& error) {
    return failure(error.what());
  } catch (...) {
    return failure("erro");
  }
}

void SyncLapUploader::submit(UploadJob job) {
  if (!job.lap) return;
  status_ = upload_and_describe(job.site_url, job.pilot_name, *job.lap, timeout_s_);
}

// exchange hands back the stored status and empties it, so each status is taken once. A second
// submit before that overwrites it.
std::optional<std::string> SyncLapUploader::take_status() { return std::exchange(status_, {}); }

}  // namespace pistaro
