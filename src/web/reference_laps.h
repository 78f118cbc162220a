#pragma once

#include <cstdint>
#include <map>
#include <optional>
#include <string>
#include <string_view>
#include <utility>
#include <vector>

#include "core/analysis/lap_data.h"
#include "core/library/reference_shelf.h"
#include "core/library/storage.h"

namespace pistaro::web {

// The reference laps as the panel sees them, on the shelf the overlay drives against: which
// library lap is a reference, and choosing a lap as one.
//
// A reference file holds a copy of the lap document, without the library's id. A library lap is
// the reference when it shares the file's track, car, lap time, creation time and sample count:
// the overlay writes both copies from the same lap, creation time to the microsecond included,
// so two different laps agree on all five only when one is a copy of the other.
class ReferenceLaps {
 public:
  explicit ReferenceLaps(ReferenceShelf& shelf) : shelf_(shelf) {}

  bool is_reference(const LapSummary& lap);
  // is_reference() of each lap, each track and car's reference looked at once.
  std::vector<bool> marks(const std::vector<LapSummary>& laps);
  // Keeps the lap as its track and car's reference, whatever is kept there; returns the file's
  // name. Throws when it cannot be written.
  std::string choose(const LapData& lap);

 private:
  struct Identity {
    double lap_time_s = 0.0;
    double created_at = 0.0;
    std::int64_t sample_count = 0;
  };
  struct Entry {
    std::optional<ReferenceStamp> stamp;
    std::optional<Identity> identity;  // absent: no reference, or not a readable one of the pair
  };
  std::optional<Identity> identity_for(const std::string& track, const std::string& car);
  static bool same_lap(const std::optional<Identity>& id, const LapSummary& lap);

  ReferenceShelf& shelf_;
  std::map<std::pair<std::string, std::string>, Entry> entries_;  // by track and car
};

}  // namespace pistaro::web
