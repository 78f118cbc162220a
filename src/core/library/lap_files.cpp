/*
 * Keeps each lap as one JSON file named after its id in the laps folder, and saves, reads,
 * relabels and deletes those files. save_lap writes the lap document's members plus id, pilot_id
 * and label in one atomic write, then builds the returned summary from the lap in memory rather
 * than rereading the file. get_lap_raw is the one read path that the getters and assign_lap_pilot
 * share: it checks the id, opens only regular files, and turns read and parse failures into
 * StoreError. A bad id or a missing file gives absent or false; an unreadable file, invalid JSON
 * or a non-object throws.
 */
#include <filesystem>
#include <string>
#include <string_view>
#include <system_error>

#include "core/analysis/lap_document_detail.h"
#include "core/json/json_reader.h"
#include "core/json/json_writer.h"
#include "core/library/lap_listing.h"
#include "core/library/storage.h"
#include "core/library/store_detail.h"
#include "core/util/atomic_file.h"

namespace pistaro {
namespace fs = std::filesystem;

namespace {

constexpr std::string_view LABEL_SEPARATOR = " \u00b7 ";

fs::path lap_path(const fs::path& laps_dir, std::string_view lap_id) {
  return laps_dir / (std::string(lap_id) + ".json");
}

// The library file's text: one object, the lap document's members followed by id, pilot_id and
// label.
std::string lap_file_text(const LapData& lap, std::string_view id, std::string_view pilot_id,
                          std::string_view label) {
  std::string text;
  // The reserve is an estimate of the text's final size, taken so appending rarely reallocates:
  // 1000 samples and 10 events reserve 64 + 190000 + 1300 = 191364 bytes.
  text.reserve(64 + lap.samples.size() * 190 + lap.events.size() * 130);
  text += '{';
  append_lap_document_members(text, lap);
  text += ", \"id\": ";
  json::append_string(text, id, /*ascii_only=*/true);
  text += ", \"pilot_id\": ";
  json::append_string(text, pilot_id, true);
  text += ", \"label\": ";
  json::append_string(text, label, true);
  text += '}';
  return text;
}

}  // namespace

LapSummary TelemetryStore::save_lap(const LapData& lap, const SaveLapOptions& options) {
  // An absent or empty requested id falls back to a fresh random one. A given id is checked on the
  // next line, so one such as "../x" throws and never becomes a path.
  const std::string id = options.lap_id && !options.lap_id->empty() ? *options.lap_id : new_id();
  if (!is_valid_lap_id(id)) throw StoreError("invalid lap id: " + id);
  const std::string label = options.label.empty() ? lap.track + std::string(LABEL_SEPARATOR) +
                                                        _format_time(lap.lap_time_s)
                                                  : options.label;
  // The folder is created on demand, so the first save into a new library works, and an existing
  // folder is no error.
  fs::create_directories(laps_dir_);
  write_file_atomic(lap_path(laps_dir_, id), lap_file_text(lap, id, options.pilot_id, label));

  LapSummary summary;
  summary.id = id;
  summary.pilot_id = options.pilot_id;
  summary.label = label;
  summary.track = lap.track;
  summary.car = lap.car;
  summary.lap_time_s = lap.lap_time_s;
  summary.max_speed_kmh = lap.max_speed_kmh;
  summary.created_at = lap.created_at;
  summary.sample_count = static_cast<std::int64_t>(lap.samples.size());
  summary.event_count = static_cast<std::int64_t>(lap.events.size());
  return summary;
}

std::vector<LapSummary> TelemetryStore::list_laps(const LapFilter& filter) const {
  // A fresh listing keeps no cache between calls, so every file in the folder is parsed each time.
  return LapListing(laps_dir_).list(filter);
}

namespace library_detail {

std::optional<rapidjson::Document> get_lap_raw(const TelemetryStore& store,
                                               std::string_view lap_id) {
  if (!TelemetryStore::is_valid_lap_id(lap_id)) return std::nullopt;
  const fs::path path = lap_path(store.laps_dir(), lap_id);
  // A folder or a FIFO under a lap's name is no lap, and is never opened.
  std::error_code ec;
  // With an error_code, a missing file or a failed status check gives false, so the caller gets
  // absent instead of an exception.
  if (!fs::is_regular_file(path, ec)) return std::nullopt;
  rapidjson::Document document;
  try {
    document = json::parse(read_whole_file(path));
  } catch (const std::system_error& e) {
    throw StoreError("cannot read lap " + std::string(lap_id) + ": " + e.what());
  } catch (const json::ParseError& e) {
    throw StoreError("lap " + std::string(lap_id) + " is not valid JSON: " + e.what());
  }
  // Valid JSON of another type, such as an array, is refused here, because the summary and lap
  // readers expect an object.
  if (!document.IsObject()) throw StoreError("lap " + std::string(lap_id) + " is not an object");
  return document;
}

}  // namespace library_detail

std::optional<StoredLap> TelemetryStore::get_stored_lap(std::string_view lap_id) const {
  std::optional<rapidjson::Document> raw = library_detail::get_lap_raw(*this, lap_id);
  if (!raw) return std::nullopt;
  try {
    // A document error from from_dict is rethrown as StoreError, so callers catch a single error
    // type for a broken lap.
    return StoredLap{library_detail::lap_summary(*raw), from_dict(*raw)};
  } catch (const LapDocumentError& e) {
    throw StoreError("lap " + std::string(lap_id) + " is not a lap document: " + e.what());
  }
}

std::optional<LapSummary> TelemetryStore::get_lap_summary(std::string_view lap_id) const {
  std::optional<rapidjson::Document> raw = library_detail::get_lap_raw(*this, lap_id);
  if (!raw) return std::nullopt;
  return library_detail::lap_summary(*raw);
}

std::optional<LapData> TelemetryStore::get_lap(std::string_view lap_id) const {
  std::optional<rapidjson::Document> raw = library_detail::get_lap_raw(*this, lap_id);
  if (!raw) return std::nullopt;
  try {
    return from_dict(*raw);
  } catch (const LapDocumentError& e) {
    throw StoreError("lap " + std::string(lap_id) + " is not a lap document: " + e.what());
  }
}

bool TelemetryStore::delete_lap(std::string_view lap_id) {
  if (!is_valid_lap_id(lap_id)) return false;
  const fs::path path = lap_path(laps_dir_, lap_id);
  std::error_code ec;
  // A missing file or a folder named like a lap gives false. Only a regular file reaches
  // fs::remove, which throws if removal fails.
  if (!fs::is_regular_file(path, ec)) return false;
  return fs::remove(path);
}

std::optional<LapSummary> TelemetryStore::assign_lap_pilot(std::string_view lap_id,
                                                           std::string_view pilot_id) {
  // The file's own pilot_id member is set in place: members beyond the lap document (older
  // files, other tools) stay as they are.
  std::optional<rapidjson::Document> document = library_detail::get_lap_raw(*this, lap_id);
  if (!document) return std::nullopt;
  auto& alloc = document->GetAllocator();
  // The text is copied into the document's allocator, because the string_view need not outlive
  // this call or end in a null.
  const rapidjson::Value value(pilot_id.data(), static_cast<rapidjson::SizeType>(pilot_id.size()),
                               alloc);
  bool found = false;
  // By index: comparing rapidjson's mutable member iterators is ambiguous in C++20.
  const auto members = document->MemberBegin();
  // Every pilot_id member is overwritten, not only the first. A file with repeated keys then reads
  // the same pilot under a first-value or a last-value rule.
  for (rapidjson::SizeType i = 0; i < document->MemberCount(); ++i) {
    auto& member = members[i];
    if (std::string_view(member.name.GetString(), member.name.GetStringLength()) == "pilot_id") {
      member.value.CopyFrom(value, alloc);
      found = true;
    }
  }
  // A file with no pilot_id member gets one appended.
  if (!found) document->AddMember("pilot_id", rapidjson::Value(value, alloc), alloc);
  // The edited document is written back whole, and the summary is taken from that same document.
  write_file_atomic(lap_path(laps_dir_, lap_id),
                    json::write(*document, json::Layout::OneLineAscii));
  return library_detail::lap_summary(*document);
}

}  // namespace pistaro
