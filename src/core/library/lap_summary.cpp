/*
 * Builds the library listing's summary of a lap file from its parsed JSON, and formats lap times
 * for display. Each member is read leniently: a missing or null member gives empty text or zero, a
 * non-text value is kept as its one-line JSON text, and arrays are only counted, never parsed. So
 * a file need only be a JSON object to be listed. listed_lap adds whether pilot, track and car
 * were real strings, which the summary text alone cannot tell.
 */
#include <cmath>
#include <cstdio>
#include <string>

#include "core/json/json_reader.h"
#include "core/json/json_writer.h"
#include "core/library/lap_scan.h"
#include "core/library/storage.h"
#include "core/library/store_detail.h"
#include "core/util/text.h"

namespace pistaro {
namespace {

std::string summary_text(const rapidjson::Value& raw, std::string_view key) {
  const rapidjson::Value* value = json::find_member(raw, key);
  if (value == nullptr || value->IsNull()) return {};
  if (value->IsString()) return std::string(value->GetString(), value->GetStringLength());
  return json::write(*value, json::Layout::OneLineAscii);
}

double summary_number(const rapidjson::Value& raw, std::string_view key) {
  const rapidjson::Value* value = json::find_member(raw, key);
  if (value == nullptr) return 0.0;
  // A member that is present but not convertible to a number counts as 0, the same as an absent
  // one.
  return json::to_number(*value).value_or(0.0);
}

std::int64_t element_count(const rapidjson::Value& raw, std::string_view key) {
  const rapidjson::Value* value = json::find_member(raw, key);
  return value != nullptr && value->IsArray() ? static_cast<std::int64_t>(value->Size()) : 0;
}

bool is_text(const rapidjson::Value& raw, std::string_view key) {
  const rapidjson::Value* value = json::find_member(raw, key);
  return value != nullptr && value->IsString();
}

}  // namespace

std::string _format_time(double seconds) {
  // The negated comparison also catches NaN, so zero, negatives, NaN and infinities all show the
  // placeholder instead of a time.
  if (!(seconds > 0.0) || !std::isfinite(seconds)) return "--:--.---";
  return format_minutes_seconds(seconds);
}

namespace library_detail {

LapSummary lap_summary(const rapidjson::Value& raw) {
  LapSummary summary;
  // A document that is not an object yields the default summary: empty texts and zero counts.
  if (!raw.IsObject()) return summary;
  summary.id = summary_text(raw, "id");
  summary.pilot_id = summary_text(raw, "pilot_id");
  summary.label = summary_text(raw, "label");
  summary.track = summary_text(raw, "track");
  summary.car = summary_text(raw, "car");
  summary.lap_time_s = summary_number(raw, "lap_time_s");
  summary.max_speed_kmh = summary_number(raw, "max_speed_kmh");
  summary.created_at = summary_number(raw, "created_at");
  summary.sample_count = element_count(raw, "samples");
  summary.event_count = element_count(raw, "events");
  return summary;
}

ListedLap listed_lap(const rapidjson::Value& document) {
  ListedLap lap;
  lap.summary = lap_summary(document);
  lap.pilot_id_is_text = is_text(document, "pilot_id");
  lap.track_is_text = is_text(document, "track");
  lap.car_is_text = is_text(document, "car");
  return lap;
}

}  // namespace library_detail
}  // namespace pistaro
