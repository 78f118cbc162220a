#pragma once

#include <optional>
#include <string>

#include "core/analysis/lap_data.h"

namespace pistaro {

// Takes finished laps to the reporting site. The recorder submits each valid lap and, on every
// update, collects the status text of an upload that has ended ("Enviado ao site · …" or
// "Falha no envio: …").
class LapUploader {
 public:
  virtual ~LapUploader() = default;
  virtual void submit(LapPtr lap, std::string site_url, std::string pilot_name) = 0;
  // The status text of an upload that ended since the last call, if any.
  virtual std::optional<std::string> take_status() = 0;
};

}  // namespace pistaro
