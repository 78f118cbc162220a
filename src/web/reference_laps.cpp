#include "web/reference_laps.h"

#include <exception>
#include <system_error>

#include "core/analysis/lap_document.h"
#include "core/analysis/lap_rules.h"
#include "core/util/atomic_file.h"

namespace pistaro::web {

namespace {

// Keys are UTF-8; the path is built from UTF-8 so that Windows does not read them in its code
// page (as the overlay builds it).
std::filesystem::path utf8_path(std::string_view utf8) {
  return std::filesystem::path(std::u8string(utf8.begin(), utf8.end()));
}

}  // namespace

ReferenceLaps::ReferenceLaps(std::filesystem::path dir) : dir_(std::move(dir)) {}

std::string ReferenceLaps::file_name(std::string_view track, std::string_view car) {
  return lap_key(track, car) + ".json";
}

std::filesystem::path ReferenceLaps::path_for(std::string_view track, std::string_view car) const {
  return dir_ / utf8_path(file_name(track, car));
}

const std::optional<ReferenceLaps::Identity>& ReferenceLaps::identity_for(std::string_view track,
                                                                          std::string_view car) {
  const std::string name = file_name(track, car);
  const std::filesystem::path path = dir_ / utf8_path(name);
  std::error_code ec;
  Entry fresh;
  const bool exists = std::filesystem::is_regular_file(path, ec);
  if (exists) {
    fresh.mtime = std::filesystem::last_write_time(path, ec);
    if (!ec) fresh.size = std::filesystem::file_size(path, ec);
  }
  auto it = entries_.find(name);
  if (it != entries_.end() && exists && !ec && it->second.mtime == fresh.mtime &&
      it->second.size == fresh.size) {
    return it->second.identity;
  }
  if (exists && !ec) {
    // A file that cannot be read or is no lap document is no reference, as for the overlay.
    try {
      const LapData lap = parse_lap_document(read_whole_file(path));
      fresh.identity =
          Identity{lap.lap_time_s, lap.created_at, static_cast<std::int64_t>(lap.samples.size())};
    } catch (const std::exception&) {
    }
  }
  return entries_.insert_or_assign(name, std::move(fresh)).first->second.identity;
}

bool ReferenceLaps::same_lap(const std::optional<Identity>& id, const LapSummary& lap) {
  return id && id->lap_time_s == lap.lap_time_s && id->created_at == lap.created_at &&
         id->sample_count == lap.sample_count;
}

bool ReferenceLaps::is_reference(const LapSummary& lap) {
  return same_lap(identity_for(lap.track, lap.car), lap);
}

std::vector<bool> ReferenceLaps::marks(const std::vector<LapSummary>& laps) {
  std::map<std::pair<std::string_view, std::string_view>, std::optional<Identity>> seen;
  std::vector<bool> out(laps.size());
  for (std::size_t i = 0; i < laps.size(); ++i) {
    const auto key = std::pair<std::string_view, std::string_view>(laps[i].track, laps[i].car);
    auto it = seen.find(key);
    if (it == seen.end()) it = seen.emplace(key, identity_for(laps[i].track, laps[i].car)).first;
    out[i] = same_lap(it->second, laps[i]);
  }
  return out;
}

std::string ReferenceLaps::write(const LapData& lap) {
  std::filesystem::create_directories(dir_);
  write_file_atomic(path_for(lap.track, lap.car), lap_document_text(lap));
  return file_name(lap.track, lap.car);
}

}  // namespace pistaro::web
