#include "site/site_json.h"

#include "core/json/json_writer.h"
#include "web/api_json.h"

namespace pistaro::site {

namespace {

using web::detail::append_key;
using web::detail::append_number;

void append_text(std::string& out, std::string_view key, std::string_view value) {
  append_key(out, key);
  json::append_string(out, value, true);
}

void append_double_member(std::string& out, std::string_view key, double value) {
  append_key(out, key);
  append_number(out, value);
}

void append_int_member(std::string& out, std::string_view key, std::int64_t value) {
  append_key(out, key);
  out += std::to_string(value);
}

// "pilot_id" repeats the name for the page modules the site shares with the panel.
void append_lap(std::string& out, const LapRow& row, const LapUrl& url) {
  out += '{';
  append_int_member(out, "id", row.id);
  out += ',';
  append_text(out, "pilot", row.pilot);
  out += ',';
  append_text(out, "pilot_id", row.pilot);
  out += ',';
  append_text(out, "track", row.track);
  out += ',';
  append_text(out, "car", row.car);
  out += ',';
  append_double_member(out, "lap_time_s", row.lap_time_s);
  out += ',';
  append_double_member(out, "max_speed_kmh", row.max_speed_kmh);
  out += ',';
  append_double_member(out, "created_at", row.created_at);
  out += ',';
  append_double_member(out, "received_at", row.received_at);
  out += ',';
  append_int_member(out, "sample_count", row.sample_count);
  out += ',';
  append_text(out, "url", url(row.id));
  out += '}';
}

void append_laps(std::string& out, std::string_view key, const std::vector<LapRow>& laps,
                 const LapUrl& url) {
  append_key(out, key);
  out += '[';
  for (std::size_t i = 0; i < laps.size(); ++i) {
    if (i) out += ',';
    append_lap(out, laps[i], url);
  }
  out += ']';
}

}  // namespace

std::string error_json(std::string_view message) {
  std::string out = "{\"ok\":false,";
  append_text(out, "error", message);
  out += '}';
  return out;
}

std::string upload_ok_json(std::int64_t id, std::string_view url) {
  std::string out = "{\"ok\":true,";
  append_int_member(out, "id", id);
  out += ',';
  append_text(out, "url", url);
  out += '}';
  return out;
}

std::string leaderboard_json(std::string_view track, std::string_view car,
                             const std::vector<LapRow>& laps, const LapUrl& url) {
  std::string out = "{";
  append_text(out, "track", track);
  out += ',';
  append_text(out, "car", car);
  out += ',';
  append_laps(out, "laps", laps, url);
  out += '}';
  return out;
}

std::string laps_json(const std::vector<LapRow>& laps, const LapUrl& url) {
  std::string out = "{";
  append_laps(out, "laps", laps, url);
  out += '}';
  return out;
}

std::string home_json(std::string_view league, const std::vector<TrackCarBoard>& boards,
                      const std::vector<LapRow>& recent, const std::vector<PilotRow>& pilots,
                      const LapUrl& url) {
  std::string out = "{";
  append_text(out, "league", league);
  out += ",\"track_cars\":[";
  for (std::size_t i = 0; i < boards.size(); ++i) {
    const TrackCar& tc = boards[i].track_car;
    if (i) out += ',';
    out += '{';
    append_text(out, "track", tc.track);
    out += ',';
    append_text(out, "car", tc.car);
    out += ',';
    append_int_member(out, "lap_count", tc.lap_count);
    out += ',';
    append_int_member(out, "pilot_count", tc.pilot_count);
    out += ',';
    append_laps(out, "leaderboard", boards[i].leaderboard, url);
    out += '}';
  }
  out += "],";
  append_laps(out, "recent", recent, url);
  out += ",\"pilots\":[";
  for (std::size_t i = 0; i < pilots.size(); ++i) {
    if (i) out += ',';
    out += '{';
    append_text(out, "name", pilots[i].name);
    out += ',';
    append_int_member(out, "lap_count", pilots[i].lap_count);
    out += ',';
    append_double_member(out, "last_lap_at", pilots[i].last_lap_at);
    out += '}';
  }
  out += "]}";
  return out;
}

std::string pilot_laps_json(std::string_view pilot, const std::vector<LapRow>& laps,
                            const LapUrl& url) {
  std::string out = "{";
  append_text(out, "pilot", pilot);
  out += ',';
  append_laps(out, "laps", laps, url);
  out += '}';
  return out;
}

std::string best_json(std::string_view track, std::string_view car,
                      const std::optional<std::string>& pilot, const std::vector<LapRow>& laps,
                      const TheoreticalBest& best, const LapUrl& url) {
  std::string out = "{";
  append_text(out, "track", track);
  out += ',';
  append_text(out, "car", car);
  out += ',';
  append_key(out, "pilot");
  if (pilot) {
    json::append_string(out, *pilot, true);
  } else {
    out += "null";
  }
  out += ',';
  append_int_member(out, "lap_count", static_cast<std::int64_t>(laps.size()));
  out += ",\"sectors\":[";
  for (std::size_t i = 0; i < best.sectors.size(); ++i) {
    const BestSector& s = best.sectors[i];
    const LapRow& lap = laps[s.lap_index];
    if (i) out += ',';
    out += '{';
    append_text(out, "name", s.span.name);
    out += ',';
    append_double_member(out, "start_m", s.span.start_m);
    out += ',';
    append_double_member(out, "end_m", s.span.end_m);
    out += ',';
    append_double_member(out, "best_s", s.best_s);
    out += ',';
    append_key(out, "lap");
    append_lap(out, lap, url);
    out += '}';
  }
  out += "],";
  append_double_member(out, "theoretical_best_s", best.theoretical_best_s);
  out += ',';
  append_key(out, "fastest_lap");
  append_lap(out, laps[best.fastest_index], url);
  out += ',';
  append_double_member(out, "fastest_lap_s", best.fastest_lap_s);
  out += ',';
  append_double_member(out, "gap_s", best.gap_s);
  out += '}';
  return out;
}

LapSummary lap_summary(const LapRow& row, std::int64_t event_count) {
  LapSummary s;
  s.id = std::to_string(row.id);
  s.pilot_id = row.pilot;
  s.track = row.track;
  s.car = row.car;
  s.lap_time_s = row.lap_time_s;
  s.max_speed_kmh = row.max_speed_kmh;
  s.created_at = row.created_at;
  s.sample_count = row.sample_count;
  s.event_count = event_count;
  return s;
}

}  // namespace pistaro::site
