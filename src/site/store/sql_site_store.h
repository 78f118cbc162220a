#pragma once

#include <memory>
#include <mutex>
#include <optional>
#include <string>

#include "site/store/connection_pool.h"
#include "site/store/schema.h"
#include "site/store/site_store.h"

namespace pistaro::site::detail {

struct EngineTraits {
  SchemaTypes types;
  // SQLite has one writer at a time: its writers queue on a mutex here rather than sleeping in
  // the busy handler, which would cost them tens of milliseconds each.
  bool one_writer = false;
};

// The store over either engine: the same statements, run through a pool of connections.
class SqlSiteStore final : public SiteStore {
 public:
  SqlSiteStore(std::unique_ptr<ConnectionPool> pool, EngineTraits traits);

  NewLeague create_league(std::string_view name) override;
  std::optional<League> league_by_token(std::string_view token) override;
  bool admin_token_matches(std::int64_t league_id, std::string_view admin_token) override;
  std::vector<League> leagues() override;

  InsertResult insert_lap(std::int64_t league_id, std::string_view pilot, const LapData& lap,
                          std::string_view document) override;
  std::optional<LapRow> lap(std::int64_t league_id, std::int64_t lap_id) override;
  std::optional<std::string> lap_document(std::int64_t league_id, std::int64_t lap_id) override;

  std::vector<TrackCar> track_cars(std::int64_t league_id) override;
  std::vector<LapRow> leaderboard(std::int64_t league_id, std::string_view track,
                                  std::string_view car) override;
  std::vector<LapRow> recent_laps(std::int64_t league_id, int limit) override;
  std::vector<PilotRow> pilots(std::int64_t league_id) override;
  std::vector<LapRow> pilot_laps(std::int64_t league_id, std::string_view pilot) override;
  std::vector<LapRow> track_car_laps(std::int64_t league_id, std::string_view track,
                                     std::string_view car, const std::optional<std::string>& pilot,
                                     int limit) override;

  bool delete_lap(std::int64_t league_id, std::int64_t lap_id) override;
  std::int64_t delete_pilot(std::int64_t league_id, std::string_view pilot) override;

 private:
  template <typename Fn>
  auto write(Fn&& fn);

  std::unique_ptr<ConnectionPool> pool_;
  EngineTraits traits_;
  std::mutex writer_;
};

}  // namespace pistaro::site::detail
