#include "site/store/schema.h"

#include <string_view>
#include <vector>

#include "core/util/clock.h"

namespace pistaro::site::detail {

namespace {

// Plain SQL that SQLite, PostgreSQL and the engines that speak PostgreSQL's dialect all accept:
// no sequences, triggers or extensions. Ids come from the application (random 63-bit numbers),
// so inserts spread over the key space instead of piling onto one end of it. Names live once in
// pilots and track_cars and are found by a SHA-256 key, which keeps every index narrow whatever
// a name's length. Lap documents sit in their own table so that the rows the lists scan stay
// small. {id} is the engine's 64-bit key type: in SQLite INTEGER, which makes the id the row's
// own key instead of a second index beside it.
constexpr std::string_view MIGRATION_1 = R"(
CREATE TABLE leagues (
  id {id} PRIMARY KEY,
  name TEXT NOT NULL,
  token_hash {blob} NOT NULL UNIQUE,
  admin_token_hash {blob} NOT NULL,
  created_at DOUBLE PRECISION NOT NULL
);
CREATE TABLE pilots (
  id {id} PRIMARY KEY,
  league_id BIGINT NOT NULL REFERENCES leagues (id),
  name TEXT NOT NULL,
  name_key {blob} NOT NULL,
  UNIQUE (league_id, name_key)
);
CREATE TABLE track_cars (
  id {id} PRIMARY KEY,
  league_id BIGINT NOT NULL REFERENCES leagues (id),
  track TEXT NOT NULL,
  car TEXT NOT NULL,
  track_car_key {blob} NOT NULL,
  UNIQUE (league_id, track_car_key)
);
CREATE TABLE laps (
  id {id} PRIMARY KEY,
  league_id BIGINT NOT NULL REFERENCES leagues (id),
  pilot_id BIGINT NOT NULL REFERENCES pilots (id),
  track_car_id BIGINT NOT NULL REFERENCES track_cars (id),
  lap_time_s DOUBLE PRECISION NOT NULL,
  max_speed_kmh DOUBLE PRECISION,
  created_at DOUBLE PRECISION NOT NULL,
  received_at DOUBLE PRECISION NOT NULL,
  sample_count BIGINT NOT NULL,
  document_bytes BIGINT NOT NULL,
  UNIQUE (pilot_id, track_car_id, created_at, lap_time_s)
);
CREATE INDEX laps_by_track_car_pilot ON laps (track_car_id, pilot_id, lap_time_s, created_at);
CREATE INDEX laps_by_track_car_time ON laps (track_car_id, lap_time_s, created_at);
CREATE INDEX laps_by_league_received ON laps (league_id, received_at);
CREATE INDEX laps_by_pilot_received ON laps (pilot_id, received_at);
CREATE TABLE lap_documents (
  lap_id {id} PRIMARY KEY REFERENCES laps (id),
  document {blob} NOT NULL
);
)";

const std::vector<std::string_view>& migrations() {
  static const std::vector<std::string_view> all{MIGRATION_1};
  return all;
}

void replace_all(std::string& text, std::string_view from, const std::string& to) {
  for (std::size_t at = text.find(from); at != std::string::npos;
       at = text.find(from, at + to.size())) {
    text.replace(at, from.size(), to);
  }
}

std::string for_engine(std::string_view sql, const SchemaTypes& types) {
  std::string out(sql);
  replace_all(out, "{blob}", types.blob);
  replace_all(out, "{id}", types.id_key);
  return out;
}

std::int64_t current_version(Connection& connection) {
  std::int64_t version = 0;
  connection.run("SELECT MAX(version) FROM schema_version", {}, [&](const Row& row) {
    if (!row.is_null(0)) version = row.int64(0);
  });
  return version;
}

}  // namespace

int latest_schema_version() { return static_cast<int>(migrations().size()); }

void migrate(Connection& connection, const SchemaTypes& types) {
  // Two first starts may both create the table; PostgreSQL lets one of them fail on its
  // catalogue, and the table is there either way.
  for (int attempt = 0;; ++attempt) {
    try {
      connection.run_script(
          "CREATE TABLE IF NOT EXISTS schema_version (version BIGINT PRIMARY KEY, "
          "applied_at DOUBLE PRECISION NOT NULL)");
      break;
    } catch (const StoreError&) {
      connection.rollback();
      if (attempt >= 3) throw;
    }
  }
  const auto& all = migrations();
  if (current_version(connection) > static_cast<std::int64_t>(all.size())) {
    throw StoreError("the database's schema is newer than this program knows (version " +
                     std::to_string(current_version(connection)) + ")");
  }
  for (std::size_t i = 0; i < all.size(); ++i) {
    const auto version = static_cast<std::int64_t>(i + 1);
    for (int attempt = 0;; ++attempt) {
      try {
        connection.begin_write();
        const std::int64_t claimed = connection.run(
            "INSERT INTO schema_version (version, applied_at) VALUES ($1, $2) "
            "ON CONFLICT DO NOTHING",
            {version, wall_clock_now()});
        if (claimed == 1) connection.run_script(for_engine(all[i], types));
        connection.commit();
        break;
      } catch (const RetryableError&) {
        connection.rollback();
        if (attempt >= 5) throw;
      } catch (...) {
        connection.rollback();
        throw;
      }
    }
  }
}

}  // namespace pistaro::site::detail
