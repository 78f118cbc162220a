#pragma once

// The library's files as RapidJSON trees: private to the library's .cpp files (and their tests).
// Everyone else reads laps and pilots as LapData, LapSummary and Pilot through TelemetryStore.

#include <rapidjson/document.h>

#include <filesystem>
#include <optional>
#include <string_view>

#include "core/library/lap_scan.h"
#include "core/library/storage.h"

namespace pistaro {

// The registry form of a pilot: the six fields as members, in field order.
rapidjson::Document to_dict(const Pilot& pilot);
// Builds a pilot from a registry object. Throws StoreError when "id" is missing or "created_at"
// is not a number; other members default as a fresh registry entry would.
Pilot pilot_from_dict(const rapidjson::Value& object);

}  // namespace pistaro

namespace pistaro::library_detail {

// A lap file's document as it is on disk, every member kept. Absent for an invalid id or when no
// regular file has that name; throws StoreError when it cannot be read or is no JSON object.
std::optional<rapidjson::Document> get_lap_raw(const TelemetryStore& store,
                                               std::string_view lap_id);

// The summary of a lap file's document; members that are absent or of another type give zeros
// and empty texts (numbers written as text are read).
LapSummary lap_summary(const rapidjson::Value& raw);

// Reads and parses a file; absent when it cannot be read or is not valid JSON.
std::optional<rapidjson::Document> read_json_file(const std::filesystem::path& path);

ListedLap listed_lap(const rapidjson::Value& document);

}  // namespace pistaro::library_detail
