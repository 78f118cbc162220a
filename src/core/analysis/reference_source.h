#pragma once

#include <cstdint>
#include <optional>
#include <string_view>

#include "core/analysis/lap_data.h"

namespace pistaro {

// One stored version of a pair's reference: it changes whenever the stored reference changes.
struct ReferenceStamp {
  std::int64_t written = 0;
  std::uint64_t size = 0;
  bool operator==(const ReferenceStamp&) const = default;
};

// A pair's stored reference as read: the lap (null when there is none, or what is stored is no
// lap document of that very pair) and the stamp of what was read (absent when nothing is stored).
struct StoredReference {
  LapPtr lap;
  std::optional<ReferenceStamp> stamp;
};

// Where the recorder finds the reference lap of a track and car. The recorder only reads: what
// is kept is decided by its sink, so that the recorder stays free of files. Calls never throw.
class ReferenceSource {
 public:
  virtual ~ReferenceSource() = default;
  virtual StoredReference load(std::string_view track, std::string_view car) = 0;
  // The stamp of what is stored for the pair now; cheap enough for a tick now and then.
  virtual std::optional<ReferenceStamp> stamp(std::string_view track, std::string_view car) = 0;
};

}  // namespace pistaro
