#include "core/library/lap_listing.h"

#include <cstdint>
#include <optional>
#include <string>
#include <unordered_map>
#include <unordered_set>
#include <utility>

#include "core/library/lap_scan.h"

namespace pistaro {
namespace fs = std::filesystem;

namespace {

// An absent or empty filter keeps everything, a given one only documents whose member is that
// very text.
bool filter_matches(const std::optional<std::string>& filter, bool is_text,
                    const std::string& value) {
  if (!filter || filter->empty()) return true;
  return is_text && value == *filter;
}

bool matches(const LapFilter& filter, const library_detail::ListedLap& lap) {
  return filter_matches(filter.pilot_id, lap.pilot_id_is_text, lap.summary.pilot_id) &&
         filter_matches(filter.track, lap.track_is_text, lap.summary.track) &&
         filter_matches(filter.car, lap.car_is_text, lap.summary.car);
}

}  // namespace

struct LapListing::Cache {
  struct Entry {
    fs::file_time_type mtime;
    std::uintmax_t size = 0;
    // Absent: unreadable or not a JSON object, left out of the list.
    std::optional<library_detail::ListedLap> lap;
  };
  // By the file's path in the system's own form (no conversion that could fail).
  std::unordered_map<fs::path::string_type, Entry> entries;
};

LapListing::LapListing(fs::path laps_dir)
    : laps_dir_(std::move(laps_dir)), cache_(std::make_unique<Cache>()) {}
LapListing::~LapListing() = default;
LapListing::LapListing(LapListing&&) noexcept = default;
LapListing& LapListing::operator=(LapListing&&) noexcept = default;

std::vector<LapSummary> LapListing::list(const LapFilter& filter) {
  const std::vector<library_detail::DatedFile> files =
      library_detail::json_files_newest_first(laps_dir_);
  auto& entries = cache_->entries;

  // Scan the new and changed files together (the scanner spreads many over a few threads).
  std::vector<const library_detail::DatedFile*> stale;
  std::vector<fs::path> stale_paths;
  std::unordered_set<fs::path::string_type> present;
  present.reserve(files.size());
  for (const library_detail::DatedFile& file : files) {
    const fs::path::string_type& name = file.path.native();
    present.insert(name);
    auto it = entries.find(name);
    if (it == entries.end() || it->second.mtime != file.mtime || it->second.size != file.size) {
      stale.push_back(&file);
      stale_paths.push_back(file.path);
    }
  }
  std::erase_if(entries, [&](const auto& kv) { return !present.contains(kv.first); });
  std::vector<std::optional<library_detail::ListedLap>> scanned =
      library_detail::scan_all(stale_paths);
  for (std::size_t i = 0; i < stale.size(); ++i) {
    entries.insert_or_assign(stale[i]->path.native(),
                             Cache::Entry{stale[i]->mtime, stale[i]->size, std::move(scanned[i])});
  }

  std::vector<LapSummary> out;
  for (const library_detail::DatedFile& file : files) {
    const std::optional<library_detail::ListedLap>& lap = entries.at(file.path.native()).lap;
    if (lap && matches(filter, *lap)) out.push_back(lap->summary);
  }
  return out;
}

}  // namespace pistaro
