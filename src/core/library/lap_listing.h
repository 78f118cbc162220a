#pragma once

#include <filesystem>
#include <memory>
#include <vector>

#include "core/library/storage.h"

namespace pistaro {

// The lap list of a library's lap folder: newest file first, files that are no JSON object left
// out, filters matching only members that are that very text. One listing object keeps each
// file's summary until the file changes (another modification time or size): a caller that
// lists often (the web panel, after every action) parses a file once per version, where a fresh
// object (TelemetryStore::list_laps) reads every file.
class LapListing {
 public:
  explicit LapListing(std::filesystem::path laps_dir);
  ~LapListing();
  LapListing(LapListing&&) noexcept;
  LapListing& operator=(LapListing&&) noexcept;

  std::vector<LapSummary> list(const LapFilter& filter);

 private:
  struct Cache;
  std::filesystem::path laps_dir_;
  std::unique_ptr<Cache> cache_;
};

}  // namespace pistaro
