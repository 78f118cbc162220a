#pragma once

#include <cstdint>
#include <functional>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

#include "core/analysis/theoretical_best.h"
#include "core/library/storage.h"
#include "site/store/site_store.h"

namespace pistaro::site {

// The page address of a lap, from its id.
using LapUrl = std::function<std::string(std::int64_t)>;

// JSON bodies of the site's API, through the program's writer: compact, every character outside
// printable ASCII escaped, numbers that are not finite as null.
std::string error_json(std::string_view message);
std::string upload_ok_json(std::int64_t id, std::string_view url);
std::string leaderboard_json(std::string_view track, std::string_view car,
                             const std::vector<LapRow>& laps, const LapUrl& url);
std::string laps_json(const std::vector<LapRow>& laps, const LapUrl& url);
// Home: the league's name, each track and car with its leaderboard, the latest laps, the pilots.
struct TrackCarBoard {
  TrackCar track_car;
  std::vector<LapRow> leaderboard;
};
std::string home_json(std::string_view league, const std::vector<TrackCarBoard>& boards,
                      const std::vector<LapRow>& recent, const std::vector<PilotRow>& pilots,
                      const LapUrl& url);
std::string pilot_laps_json(std::string_view pilot, const std::vector<LapRow>& laps,
                            const LapUrl& url);
// The theoretical best of laps of one track and car, each sector naming its pilot and lap.
std::string best_json(std::string_view track, std::string_view car,
                      const std::optional<std::string>& pilot, const std::vector<LapRow>& laps,
                      const TheoreticalBest& best, const LapUrl& url);

// A stored lap in the panel's summary form: the pilot's name stands as its pilot id, the name
// being what identifies a pilot on the site.
LapSummary lap_summary(const LapRow& row, std::int64_t event_count);

}  // namespace pistaro::site
