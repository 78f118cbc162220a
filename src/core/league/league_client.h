#pragma once

#include <cstdint>
#include <stdexcept>
#include <string>
#include <string_view>
#include <vector>

#include "core/analysis/lap_data.h"

namespace pistaro {

// Why a question to the league site got no usable answer; the message is the user's, in
// Portuguese.
class LeagueError : public std::runtime_error {
 public:
  using std::runtime_error::runtime_error;
};

// One lap of a league's leaderboard.
struct LeagueLap {
  std::int64_t id = 0;
  std::string pilot;
  double lap_time_s = 0.0;
  double created_at = 0.0;
  std::string url;  // the lap's page on the site; empty when the site gave none
};

struct Leaderboard {
  std::string track;
  std::string car;
  std::vector<LeagueLap> laps;  // fastest first, as the site lists them
};

// `text` with every byte outside A–Z a–z 0–9 - . _ ~ written as %XX, for a query value.
std::string percent_encode(std::string_view text);

// <site>/api/leaderboard?track=…&car=…
std::string leaderboard_url(std::string_view site_url, std::string_view track,
                            std::string_view car);
// <site>/api/laps/<id>/reference
std::string league_lap_url(std::string_view site_url, std::int64_t lap_id);

// The site's leaderboard reply read: entries that are not laps (no whole positive id, no name,
// no time) are left out. Throws LeagueError when the reply is not such a list.
Leaderboard read_leaderboard(std::string_view reply);
// A lap document fetched from the site, read and checked to be a lap of that track and car with
// samples. Throws LeagueError.
LapData read_league_lap(std::string_view document, std::string_view track, std::string_view car);

// The two questions to a league site, over the platform's HTTP transport. Throw LeagueError for
// an address that is no league site, a site that cannot be reached or refuses, and a reply that
// is not what was asked.
Leaderboard fetch_leaderboard(std::string_view site_url, std::string_view track,
                              std::string_view car, double timeout_s = 20.0);
LapData fetch_league_lap(std::string_view site_url, std::int64_t lap_id, std::string_view track,
                         std::string_view car, double timeout_s = 20.0);

}  // namespace pistaro
