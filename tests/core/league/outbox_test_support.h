#pragma once

#include <chrono>
#include <memory>
#include <string>

#include "core/analysis/lap_data.h"
#include "core/league/upload_outbox.h"

namespace pistaro::testing {

// The status line after the site took a lap of the outbox tests' pilot.
inline const std::string OUTBOX_SENT = "Enviado ao site \u00b7 TurboKoala";

// A lap the site accepts: one sample is all an upload needs.
inline LapPtr small_lap(double lap_time = 91.4) {
  auto lap = std::make_shared<LapData>();
  lap->track = "Interlagos";
  lap->car = "GT3";
  lap->lap_time_s = lap_time;
  lap->created_at = 1765771200.5;
  lap->samples.push_back(Sample{0.0, 0.0, 100.0, 1.0, 0.0, 0.0, 3, 6000.0});
  return lap;
}

// Waits short enough for a test: retries after 20 ms growing to 80 ms, a folder scan every 20 ms.
inline UploadOutboxOptions quick() {
  using namespace std::chrono_literals;
  UploadOutboxOptions o;
  o.first_retry = 20ms;
  o.max_retry = 80ms;
  o.rescan = 20ms;
  o.timeout_s = 10.0;
  return o;
}

}  // namespace pistaro::testing
