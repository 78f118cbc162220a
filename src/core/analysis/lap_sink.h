#pragma once

#include <filesystem>
#include <optional>

#include "core/analysis/lap_data.h"

namespace pistaro {

// A lap the recorder committed: it passed every check and has its time.
struct CommittedLap {
  LapPtr lap;
  // Set when the lap became the reference of its track and car: the file that keeps it.
  std::optional<std::filesystem::path> reference_file;
};

// Where the recorder hands its laps. The recorder only turns frames into laps and decides the
// reference; what is kept, sent or written is the sink's business, so that the recorder stays
// free of files and network.
class LapSink {
 public:
  virtual ~LapSink() = default;
  // Called on the tick that commits the lap; must not throw.
  virtual void lap_committed(const CommittedLap& committed) = 0;
  // A reference given from outside that its owner asked to keep in `file`; must not throw.
  virtual void keep_reference(const LapData& lap, const std::filesystem::path& file) = 0;
};

}  // namespace pistaro
