#pragma once

#include <cstdint>
#include <filesystem>
#include <map>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

#include "core/analysis/lap_data.h"
#include "core/library/storage.h"

namespace pistaro::web {

// The reference files the overlay drives against, one per track and car in its laps folder, as
// the panel sees them: which library lap is a reference, and writing a lap as one.
//
// A reference file holds a copy of the lap document, without the library's id. A library lap is
// the reference when it shares the file's track, car, lap time, creation time and sample count:
// the overlay writes both copies from the same lap, creation time to the microsecond included,
// so two different laps agree on all five only when one is a copy of the other.
class ReferenceLaps {
 public:
  explicit ReferenceLaps(std::filesystem::path dir);

  const std::filesystem::path& dir() const noexcept { return dir_; }
  // "<key>.json", the name the overlay looks for.
  static std::string file_name(std::string_view track, std::string_view car);
  std::filesystem::path path_for(std::string_view track, std::string_view car) const;

  bool is_reference(const LapSummary& lap);
  // is_reference() of each lap, each track and car's file looked at once.
  std::vector<bool> marks(const std::vector<LapSummary>& laps);
  // Writes the lap as its track and car's reference (atomically); returns the file's name.
  std::string write(const LapData& lap);

 private:
  struct Identity {
    double lap_time_s = 0.0;
    double created_at = 0.0;
    std::int64_t sample_count = 0;
  };
  struct Entry {
    std::filesystem::file_time_type mtime;
    std::uintmax_t size = 0;
    std::optional<Identity> identity;  // absent: no file, or not a readable lap document
  };
  const std::optional<Identity>& identity_for(std::string_view track, std::string_view car);
  static bool same_lap(const std::optional<Identity>& id, const LapSummary& lap);

  std::filesystem::path dir_;
  std::map<std::string, Entry> entries_;  // by file name
};

}  // namespace pistaro::web
