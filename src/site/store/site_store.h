#pragma once

#include <cstdint>
#include <filesystem>
#include <memory>
#include <optional>
#include <stdexcept>
#include <string>
#include <string_view>
#include <vector>

#include "core/analysis/lap_data.h"

namespace pistaro::site {

// A failure of the database itself (unreachable, broken file, a migration that cannot run).
class StoreError : public std::runtime_error {
 public:
  using std::runtime_error::runtime_error;
};

struct League {
  std::int64_t id = 0;
  std::string name;
  double created_at = 0.0;
};

// A new league and its two secrets, shown once: only their hashes are stored.
struct NewLeague {
  League league;
  std::string token;        // the path part of the league's address, /l/<token>
  std::string admin_token;  // needed to remove laps and pilots
};

// A stored lap without its samples.
struct LapRow {
  std::int64_t id = 0;
  std::string pilot;
  std::string track;
  std::string car;
  double lap_time_s = 0.0;
  double max_speed_kmh = 0.0;
  double created_at = 0.0;   // the lap's own, from its document
  double received_at = 0.0;  // when the site first stored it
  std::int64_t sample_count = 0;
};

struct TrackCar {
  std::string track;
  std::string car;
  std::int64_t lap_count = 0;
  std::int64_t pilot_count = 0;
  std::optional<LapRow> best;  // the fastest lap
};

struct PilotRow {
  std::string name;
  std::int64_t lap_count = 0;
  double last_lap_at = 0.0;  // received_at of the pilot's latest lap
};

struct InsertResult {
  std::int64_t id = 0;
  bool created = false;  // false: the same lap was stored before, `id` is that lap's
};

// A league's laps in a real database engine: SQLite in one file, or PostgreSQL. One schema for
// both, brought up to date by versioned migrations when the store opens. Safe to call from
// several threads at once. Every name is bound as a parameter, never spliced into SQL.
class SiteStore {
 public:
  virtual ~SiteStore() = default;

  // `database` empty: SQLite in `data_dir`/site.db (folder and file created at first start);
  // "postgresql://…" or "postgres://…": that server. Throws StoreError.
  static std::unique_ptr<SiteStore> open(const std::string& database,
                                         const std::filesystem::path& data_dir);

  virtual NewLeague create_league(std::string_view name) = 0;
  virtual std::optional<League> league_by_token(std::string_view token) = 0;
  virtual bool admin_token_matches(std::int64_t league_id, std::string_view admin_token) = 0;
  virtual std::vector<League> leagues() = 0;

  // Stores the lap once: a lap with the same pilot, track, car, created_at and lap time in the
  // league is the same lap, and its id is returned with created = false. `document` is the lap's
  // canonical document text (stored compressed). Throws std::invalid_argument when the lap's
  // time or created_at is not a finite number: those two are part of the lap's identity.
  virtual InsertResult insert_lap(std::int64_t league_id, std::string_view pilot,
                                  const LapData& lap, std::string_view document) = 0;
  virtual std::optional<LapRow> lap(std::int64_t league_id, std::int64_t lap_id) = 0;
  // The lap's document text as it was posted, or absent.
  virtual std::optional<std::string> lap_document(std::int64_t league_id, std::int64_t lap_id) = 0;

  virtual std::vector<TrackCar> track_cars(std::int64_t league_id) = 0;
  // Each pilot's fastest lap of the track and car, fastest first.
  virtual std::vector<LapRow> leaderboard(std::int64_t league_id, std::string_view track,
                                          std::string_view car) = 0;
  // Latest received first.
  virtual std::vector<LapRow> recent_laps(std::int64_t league_id, int limit) = 0;
  virtual std::vector<PilotRow> pilots(std::int64_t league_id) = 0;
  // The pilot's laps, by track, car and then created_at.
  virtual std::vector<LapRow> pilot_laps(std::int64_t league_id, std::string_view pilot) = 0;
  // Laps of a track and car (optionally one pilot's), fastest first, at most `limit`.
  virtual std::vector<LapRow> track_car_laps(std::int64_t league_id, std::string_view track,
                                             std::string_view car,
                                             const std::optional<std::string>& pilot,
                                             int limit) = 0;

  virtual bool delete_lap(std::int64_t league_id, std::int64_t lap_id) = 0;
  // Removes the pilot's laps; their number.
  virtual std::int64_t delete_pilot(std::int64_t league_id, std::string_view pilot) = 0;
};

}  // namespace pistaro::site
