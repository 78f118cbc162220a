#pragma once

#include <optional>
#include <string>
#include <string_view>

#include "core/league/lap_uploader.h"
#include "core/league/upload_client.h"

namespace pistaro {

// The status text for a result of upload_lap: "Enviado ao site · {pilot}" when the site took the
// lap, else "Falha no envio: " and the reason.
std::string upload_status_text(const UploadResult& result, std::string_view pilot_name);

// Runs upload_lap and turns whatever happens, exceptions included, into the status text.
std::string upload_and_describe(std::string_view site_url, std::string_view pilot_name,
                                const LapData& lap, double timeout_s);

// Uploads inside submit(), on the caller's thread. For tests and simple tools; the overlay uses
// UploadOutbox (upload_outbox.h) so that a slow site cannot freeze its tick and no lap is lost.
class SyncLapUploader final : public LapUploader {
 public:
  explicit SyncLapUploader(double timeout_s = 20.0) : timeout_s_(timeout_s) {}
  void submit(UploadJob job) override;
  std::optional<std::string> take_status() override;

 private:
  double timeout_s_;
  std::optional<std::string> status_;
};

}  // namespace pistaro
