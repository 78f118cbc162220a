#include <cmath>
#include <cstdio>
#include <filesystem>
#include <functional>
#include <set>
#include <string>

#include "core/analysis/lap_document.h"
#include "core/analysis/lap_document_detail.h"
#include "core/json/json_reader.h"
#include "core/json/json_writer.h"
#include "core/library/storage.h"
#include "core/library/store_detail.h"

namespace pistaro {
namespace fs = std::filesystem;

namespace {

// Identifies a lap across copies: track and car (their JSON text, or absent), the time to the
// millisecond and the creation time in whole seconds. Kept as one text to compare.
std::optional<std::string> signature(const rapidjson::Value& document) {
  if (!document.IsObject()) return std::nullopt;
  std::string key;
  for (const std::string_view name : {"track", "car"}) {
    if (const rapidjson::Value* value = json::find_member(document, name)) {
      key += json::write(*value, json::Layout::OneLineAscii);
    } else {
      key += "-";
    }
    key += '\x1f';
  }
  double lap_time_s = 0.0;
  if (const rapidjson::Value* value = json::find_member(document, "lap_time_s")) {
    const std::optional<double> number = json::to_number(*value);
    if (!number) return std::nullopt;
    lap_time_s = *number;
  }
  double created_at = 0.0;
  if (const rapidjson::Value* value = json::find_member(document, "created_at")) {
    const std::optional<double> number = json::to_number(*value);
    if (!number || !std::isfinite(*number)) return std::nullopt;
    created_at = std::trunc(*number);
  }
  char numbers[700];
  std::snprintf(numbers, sizeof numbers, "%.3f\x1f%.0f", lap_time_s, created_at);
  return key + numbers;
}

// Identifies a lap by what it holds: its lap document without the creation time, which the copy
// of a document that had none takes from the moment of the import. Absent for a document that is
// no lap. Kept as the document's length and hash, not the whole text of every lap.
std::optional<std::string> content_key(const rapidjson::Value& document) {
  LapData lap;
  try {
    lap = from_dict(document);
  } catch (const LapDocumentError&) {
    return std::nullopt;
  }
  lap.created_at = 0.0;
  const std::string text = lap_document_text(lap);
  return std::to_string(text.size()) + ':' + std::to_string(std::hash<std::string>{}(text));
}

}  // namespace

int TelemetryStore::import_legacy_laps(std::string_view default_pilot_id) {
  std::error_code ec;
  if (!fs::is_directory(reference_dir_, ec)) return 0;

  // The library as it was before this import: its own copies are not compared against.
  const std::vector<fs::path> library_files = library_detail::json_files(laps_dir_);
  std::set<std::string> known;
  for (const fs::path& path : library_files) {
    if (auto document = library_detail::read_json_file(path)) {
      if (auto key = signature(*document)) known.insert(std::move(*key));
    }
  }
  // The library's contents, read only when a file's signature is not enough (it had no creation
  // time, or it is a new lap).
  std::optional<std::set<std::string>> known_contents;
  const auto in_library = [&](const rapidjson::Value& document) {
    if (!known_contents) {
      known_contents.emplace();
      for (const fs::path& path : library_files) {
        if (auto stored = library_detail::read_json_file(path)) {
          if (auto key = content_key(*stored)) known_contents->insert(std::move(*key));
        }
      }
    }
    const std::optional<std::string> key = content_key(document);
    return key && known_contents->count(*key) != 0;
  };

  int imported = 0;
  for (const fs::path& path : library_detail::json_files(reference_dir_)) {
    std::optional<rapidjson::Document> document = library_detail::read_json_file(path);
    if (!document) continue;
    const std::optional<std::string> key = signature(*document);
    if (!key) {
      throw StoreError("legacy lap " + path.string() +
                       (document->IsObject() ? " has a time that is not a number"
                                             : " is not a lap document: not a JSON object"));
    }
    if (known.count(*key) != 0 || in_library(*document)) continue;
    LapData lap;
    try {
      lap = from_dict(*document);
    } catch (const LapDocumentError& e) {
      throw StoreError("legacy lap " + path.string() + " is not a lap document: " + e.what());
    }
    SaveLapOptions options;
    options.pilot_id = std::string(default_pilot_id);
    // The stem in UTF-8: reference files are named after track keys, which keep accented letters.
    const std::u8string stem = path.stem().u8string();
    options.label = "Import \u00b7 " + std::string(stem.begin(), stem.end());
    save_lap(lap, options);
    ++imported;
  }
  return imported;
}

}  // namespace pistaro
