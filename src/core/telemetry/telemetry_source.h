#pragma once

#include "core/telemetry/telemetry_frame.h"

namespace pistaro {

// What the overlay knows of a frame source. read() always returns a newly built frame and never
// waits for the game; close() releases the source and is harmless when repeated.
class TelemetrySource {
 public:
  virtual ~TelemetrySource() = default;
  virtual TelemetryFrame read() = 0;
  virtual void close() = 0;
};

}  // namespace pistaro
