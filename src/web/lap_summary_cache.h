#pragma once

#include <cstdint>
#include <filesystem>
#include <optional>
#include <string>
#include <unordered_map>
#include <vector>

#include "core/library/lap_scan.h"
#include "core/library/storage.h"

namespace pistaro::web {

// The lap list of a library, with each file's summary kept until the file changes (another
// modification time or size). The store reads and parses every lap file in full on each listing
// (hundreds of megabytes for a season of laps); the panel lists after every action, so it parses
// a file once per version instead, with the store's own scanner. Order, filters and skipped files
// are those of TelemetryStore::list_laps.
class LapSummaryCache {
 public:
  explicit LapSummaryCache(std::filesystem::path laps_dir);

  std::vector<LapSummary> list(const LapFilter& filter);

 private:
  struct Entry {
    std::filesystem::file_time_type mtime;
    std::uintmax_t size = 0;
    // Absent: unreadable or not a JSON object, left out of the list.
    std::optional<library_detail::ListedLap> lap;
  };

  std::filesystem::path laps_dir_;
  std::unordered_map<std::string, Entry> entries_;
};

}  // namespace pistaro::web
