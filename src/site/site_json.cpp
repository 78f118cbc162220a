/*
 * Writes the site API's JSON bodies with the program's compact writer. Each lap becomes one object
 * through lap_object: the id, the pilot under two keys, the panel's summary figures, the time it
 * was received, the sample count, and the url from the caller's LapUrl. Lists, the home page and
 * the theoretical best embed these objects. Every begin_object and begin_array needs its matching
 * end before the text is returned, or the JSON is left open.
 */
#include "site/site_json.h"

#include "core/json/json_writer.h"
#include "web/api_json.h"

namespace pistaro::site {

namespace {

using json::CompactWriter;

// "pilot_id" repeats the name for the page modules the site shares with the panel.
void lap_object(CompactWriter& w, const LapRow& row, const LapUrl& url) {
  w.begin_object().fields({{"id", row.id}, {"pilot", row.pilot}, {"pilot_id", row.pilot}});
  // The event count is given as 0 for every lap the site lists.
  web::summary_figures(w, lap_summary(row, 0));
  w.fields({{"received_at", row.received_at}, {"sample_count", row.sample_count}});
  // The url comes from the caller's LapUrl, so this file never builds a league address itself.
  w.fields({{"url", url(row.id)}}).end_object();
}

void lap_list(CompactWriter& w, std::string_view key, const std::vector<LapRow>& laps,
              const LapUrl& url) {
  w.key(key).begin_array();
  for (const LapRow& row : laps) lap_object(w, row, url);
  w.end_array();
}

}  // namespace

std::string error_json(std::string_view message) {
  std::string out;
  // Errors all share the shape {"ok":false,"error":message}, written in one call.
  CompactWriter(out).object({{"ok", false}, {"error", message}});
  return out;
}

std::string upload_ok_json(std::int64_t id, std::string_view url) {
  std::string out;
  CompactWriter(out).object({{"ok", true}, {"id", id}, {"url", url}});
  return out;
}

std::string leaderboard_json(std::string_view track, std::string_view car,
                             const std::vector<LapRow>& laps, const LapUrl& url) {
  std::string out;
  CompactWriter w(out);
  w.begin_object().fields({{"track", track}, {"car", car}});
  lap_list(w, "laps", laps, url);
  w.end_object();
  return out;
}

std::string laps_json(const std::vector<LapRow>& laps, const LapUrl& url) {
  std::string out;
  CompactWriter w(out);
  w.begin_object();
  lap_list(w, "laps", laps, url);
  w.end_object();
  return out;
}

std::string home_json(std::string_view league, const std::vector<TrackCarBoard>& boards,
                      const std::vector<LapRow>& recent, const std::vector<PilotRow>& pilots,
                      const LapUrl& url) {
  std::string out;
  CompactWriter w(out);
  // The home body's keys come in this order: league, track_cars (each with its counts and
  // leaderboard), recent and pilots.
  w.begin_object().fields({{"league", league}}).key("track_cars").begin_array();
  for (const TrackCarBoard& board : boards) {
    const TrackCar& tc = board.track_car;
    w.begin_object().fields({{"track", tc.track},
                             {"car", tc.car},
                             {"lap_count", tc.lap_count},
                             {"pilot_count", tc.pilot_count}});
    lap_list(w, "leaderboard", board.leaderboard, url);
    w.end_object();
  }
  w.end_array();
  lap_list(w, "recent", recent, url);
  w.key("pilots").begin_array();
  // Each pilot gives only a name, a lap count and the time of the last lap; their laps are not
  // included here.
  for (const PilotRow& pilot : pilots) {
    w.object(
        {{"name", pilot.name}, {"lap_count", pilot.lap_count}, {"last_lap_at", pilot.last_lap_at}});
  }
  w.end_array().end_object();
  return out;
}

std::string pilot_laps_json(std::string_view pilot, const std::vector<LapRow>& laps,
                            const LapUrl& url) {
  std::string out;
  CompactWriter w(out);
  w.begin_object().fields({{"pilot", pilot}});
  lap_list(w, "laps", laps, url);
  w.end_object();
  return out;
}

std::string best_json(std::string_view track, std::string_view car,
                      const std::optional<std::string>& pilot, const std::vector<LapRow>& laps,
                      const TheoreticalBest& best, const LapUrl& url) {
  // Each sector's lap and the fastest one as whole lap objects, naming their pilots.
  const auto lap_under = [&](std::string_view key) {
    // The callback holds laps and url by reference, so it is valid only while
    // theoretical_best_text runs; i indexes into laps.
    return [&laps, &url, key](CompactWriter& w, std::size_t i) {
      w.key(key);
      lap_object(w, laps[i], url);
    };
  };
  return web::theoretical_best_text(
      {track, car, "pilot", pilot, laps.size(), lap_under("lap"), lap_under("fastest_lap")}, best);
}

LapSummary lap_summary(const LapRow& row, std::int64_t event_count) {
  LapSummary s;
  // The id goes into the summary as decimal text: 42 becomes "42".
  s.id = std::to_string(row.id);
  s.pilot_id = row.pilot;
  s.track = row.track;
  s.car = row.car;
  s.lap_time_s = row.lap_time_s;
  s.max_speed_kmh = row.max_speed_kmh;
  s.created_at = row.created_at;
  s.sample_count = row.sample_count;
  // The event count is taken from the caller; lap_object above always passes 0.
  s.event_count = event_count;
  return s;
}

}  // namespace pistaro::site
