/*
 * Lists a library's lap summaries and parses each lap file only when it is new or has changed.
 * Every listing walks the laps folder, picks the ".json" files and orders them newest first. A
 * file is rescanned when its name is missing from entries_ or its modification time or size
 * differs. All rescans go through library_detail::scan_all in one batch, and entries for files
 * that are gone are dropped. The filters then run over the cached results. entries_ is the only
 * state kept between calls.
 */
#include "web/lap_summary_cache.h"

#include <algorithm>
#include <system_error>
#include <unordered_set>

namespace pistaro::web {

namespace {

// One ".json" file seen in this pass: its file name (the key into entries_), full path and the
// time and size used to detect changes.
struct Listed {
  std::string name;
  std::filesystem::path path;
  std::filesystem::file_time_type mtime;
  std::uintmax_t size;
};

// As the store filters: an absent or empty filter keeps everything, a given one only documents
// whose member is that very text.
bool keeps(const std::optional<std::string>& filter, bool is_text, const std::string& value) {
  // A filter is a match only when the member was text in the document, so a number equal to the
  // filter's digits is filtered out.
  return !filter || filter->empty() || (is_text && *filter == value);
}

}  // namespace

LapSummaryCache::LapSummaryCache(std::filesystem::path laps_dir) : laps_dir_(std::move(laps_dir)) {}

std::vector<LapSummary> LapSummaryCache::list(const LapFilter& filter) {
  std::vector<Listed> files;
  std::error_code ec;
  // On an error opening the folder, ec is set and the iterator is the end, so the listing comes
  // back empty rather than throwing.
  for (const auto& entry : std::filesystem::directory_iterator(laps_dir_, ec)) {
    const std::filesystem::path& path = entry.path();
    if (!path.filename().string().ends_with(".json")) continue;
    std::error_code stat_ec;
    const auto mtime = entry.last_write_time(stat_ec);
    if (stat_ec) continue;  // vanished meanwhile
    const auto size = entry.file_size(stat_ec);
    if (stat_ec) continue;
    files.push_back({path.filename().string(), path, mtime, size});
  }
  // Newest first; stable, so files with equal times keep the order the directory gave.
  std::stable_sort(files.begin(), files.end(),
                   [](const Listed& a, const Listed& b) { return a.mtime > b.mtime; });

  // Scan the new and changed files together (the scanner spreads many over a few threads).
  std::vector<const Listed*> stale;
  std::vector<std::filesystem::path> stale_paths;
  std::unordered_set<std::string> present;
  for (const Listed& file : files) {
    present.insert(file.name);
    auto it = entries_.find(file.name);
    if (it == entries_.end() || it->second.mtime != file.mtime || it->second.size != file.size) {
      stale.push_back(&file);
      stale_paths.push_back(file.path);
    }
  }
  // Drops the cache entries of files no longer in the folder, so deleted laps do not build up.
  std::erase_if(entries_, [&](const auto& kv) { return !present.contains(kv.first); });
  std::vector<std::optional<library_detail::ListedLap>> scanned =
      library_detail::scan_all(stale_paths);
  for (std::size_t i = 0; i < stale.size(); ++i) {
    entries_.insert_or_assign(stale[i]->name,
                              Entry{stale[i]->mtime, stale[i]->size, std::move(scanned[i])});
  }

  std::vector<LapSummary> out;
  for (const Listed& file : files) {
    // Cannot throw: every listed file was either already cached and unchanged or was just
    // inserted.
    const std::optional<library_detail::ListedLap>& lap = entries_.at(file.name).lap;
    if (lap && keeps(filter.pilot_id, lap->pilot_id_is_text, lap->summary.pilot_id) &&
        keeps(filter.track, lap->track_is_text, lap->summary.track) &&
        keeps(filter.car, lap->car_is_text, lap->summary.car)) {
      out.push_back(lap->summary);
    }
  }
  return out;
}

}  // namespace pistaro::web
