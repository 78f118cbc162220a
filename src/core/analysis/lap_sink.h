#pragma once

#include "core/analysis/lap_data.h"

namespace pistaro {

// A lap the recorder committed: it passed every check and has its time.
struct CommittedLap {
  LapPtr lap;
  // The lap beats the reference the recorder follows: it is to become its track and car's
  // reference, unless the one kept there meanwhile is faster.
  bool promoted = false;
};

// Where the recorder hands its laps. The recorder only turns frames into laps and decides the
// reference; what is kept, sent or written is the sink's business, so that the recorder stays
// free of files and network.
class LapSink {
 public:
  virtual ~LapSink() = default;
  // Called on the tick that commits the lap; must not throw.
  virtual void lap_committed(const CommittedLap& committed) = 0;
  // A reference given from outside that its owner asked to keep; must not throw.
  virtual void keep_reference(const LapPtr& lap) = 0;
};

}  // namespace pistaro
