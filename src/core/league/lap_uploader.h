#pragma once

#include <optional>
#include <string>

#include "core/analysis/lap_data.h"

namespace pistaro {

// One lap to post to the site.
struct UploadJob {
  LapPtr lap;
  std::string site_url;
  std::string pilot_name;
  // The lap's id in the library; empty when it has no library copy.
  std::string lap_id = {};
};

// Takes finished laps to the reporting site. The lap outlet submits each valid lap and, on every
// tick, collects the status text of an upload that has ended ("Enviado ao site · …" or
// "Falha no envio: …").
class LapUploader {
 public:
  virtual ~LapUploader() = default;
  virtual void submit(UploadJob job) = 0;
  // The status text of an upload that ended since the last call, if any.
  virtual std::optional<std::string> take_status() = 0;
};

}  // namespace pistaro
