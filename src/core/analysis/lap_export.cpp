/*
 * Turns a lap into CSV text and builds a file name for an export. Values that are not finite
 * become empty fields. The position columns are added only when at least one sample has a
 * position. The name joins track, car and lap time, with every character of the names outside
 * ASCII letters, digits, '-' and '_' written as '_'.
 */
#include "core/analysis/lap_export.h"

#include <algorithm>
#include <cmath>

#include "core/json/json_writer.h"
#include "core/util/text.h"

namespace pistaro {
namespace {

// A value that is not finite writes nothing, but the caller's commas still keep every later column
// in place.
void append_value(std::string& out, double value) {
  if (std::isfinite(value)) json::append_double(out, value);
}

// The text is decoded to code points first, so a multi-byte character becomes a single '_'. For
// example, "Mönza" gives "M_nza", not two underscores. Only an empty decode uses empty_name: a
// name made only of symbols becomes underscores.
void append_safe(std::string& out, std::string_view text, std::string_view empty_name) {
  const std::u32string cps = decode_utf8_lossy(text);
  if (cps.empty()) {
    out += empty_name;
    return;
  }
  for (char32_t cp : cps) {
    const bool safe = (cp >= U'a' && cp <= U'z') || (cp >= U'A' && cp <= U'Z') ||
                      (cp >= U'0' && cp <= U'9') || cp == U'-' || cp == U'_';
    // The cast keeps the character unchanged, because only ASCII code points reach it as safe.
    out.push_back(safe ? static_cast<char>(cp) : '_');
  }
}

}  // namespace

std::string lap_csv_text(const LapData& lap) {
  // The position columns only for a lap that has positions: other laps keep their text.
  const bool positions = std::any_of(lap.samples.begin(), lap.samples.end(),
                                     [](const Sample& s) { return s.position.has_value(); });
  std::string out = positions
                        ? "distance_m,time_s,speed_kmh,throttle,brake,steering,gear,rpm,x_m,z_m\n"
                        : "distance_m,time_s,speed_kmh,throttle,brake,steering,gear,rpm\n";
  out.reserve(out.size() + lap.samples.size() * (positions ? 84 : 64));
  for (const Sample& s : lap.samples) {
    append_value(out, s.distance_m);
    out += ',';
    append_value(out, s.time_s);
    out += ',';
    append_value(out, s.speed_kmh);
    out += ',';
    append_value(out, s.throttle);
    out += ',';
    append_value(out, s.brake);
    out += ',';
    append_value(out, s.steering);
    out += ',';
    // The gear is written as a plain integer and is never left empty.
    out += std::to_string(s.gear);
    out += ',';
    append_value(out, s.rpm);
    if (positions) {
      // A sample without a position leaves both cells empty.
      out += ',';
      if (s.position) append_value(out, s.position->x_m);
      out += ',';
      if (s.position) append_value(out, s.position->z_m);
    }
    out += '\n';
  }
  return out;
}

std::string lap_export_file_name(std::string_view track, std::string_view car, double lap_time_s,
                                 std::string_view extension) {
  std::string out;
  append_safe(out, track, "unknown");
  out += '_';
  append_safe(out, car, "car");
  out += '_';
  // A time that is zero, negative or not finite is formatted as 0.0.
  std::string time =
      format_minutes_seconds(lap_time_s > 0.0 && std::isfinite(lap_time_s) ? lap_time_s : 0.0);
  for (char& c : time) {
    // Colons are replaced so that the file name has none.
    if (c == ':') c = '-';
  }
  out += time;
  // The extension is appended as given, without the filtering the names get.
  out += '.';
  out += extension;
  return out;
}

}  // namespace pistaro
