#include "web/lap_summary_cache.h"

#include <algorithm>
#include <exception>
#include <system_error>
#include <unordered_set>

#include "core/json/json_reader.h"
#include "core/util/atomic_file.h"

namespace pistaro::web {

namespace {

struct Listed {
  std::string name;
  std::filesystem::path path;
  std::filesystem::file_time_type mtime;
  std::uintmax_t size;
};

std::optional<LapSummary> read_summary(const std::filesystem::path& path) {
  try {
    const rapidjson::Document doc = json::parse(read_whole_file(path));
    return TelemetryStore::lap_summary(doc);
  } catch (const std::exception&) {
    return std::nullopt;
  }
}

bool keeps(const std::optional<std::string>& filter, const std::string& value) {
  return !filter || filter->empty() || *filter == value;
}

}  // namespace

LapSummaryCache::LapSummaryCache(std::filesystem::path laps_dir) : laps_dir_(std::move(laps_dir)) {}

std::vector<LapSummary> LapSummaryCache::list(const LapFilter& filter) {
  std::vector<Listed> files;
  std::error_code ec;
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
  std::stable_sort(files.begin(), files.end(),
                   [](const Listed& a, const Listed& b) { return a.mtime > b.mtime; });

  std::unordered_set<std::string> present;
  std::vector<LapSummary> out;
  for (const Listed& file : files) {
    present.insert(file.name);
    auto it = entries_.find(file.name);
    if (it == entries_.end() || it->second.mtime != file.mtime || it->second.size != file.size) {
      it = entries_
               .insert_or_assign(file.name, Entry{file.mtime, file.size, read_summary(file.path)})
               .first;
    }
    const std::optional<LapSummary>& s = it->second.summary;
    if (s && keeps(filter.pilot_id, s->pilot_id) && keeps(filter.track, s->track) &&
        keeps(filter.car, s->car)) {
      out.push_back(*s);
    }
  }
  std::erase_if(entries_, [&](const auto& kv) { return !present.contains(kv.first); });
  return out;
}

}  // namespace pistaro::web
