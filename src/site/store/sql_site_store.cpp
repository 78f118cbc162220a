/*
 * Implements the site's store over a pool of engine connections, with each statement written once
 * for both engines. Reads take a connection from the pool and run one or a few statements. Every
 * change goes through write, which wraps a callback in a write transaction, queues writers when
 * the engine allows one writer, and runs the callback again on a RetryableError. Within a league,
 * pilots and track·car pairs are found by a SHA-256 key of their names and get random ids,
 * inserted or found in the same transaction as the lap that needs them. League tokens are kept
 * only as hashes, and each lap's document is stored compressed in a table of its own, next to the
 * lap row.
 */
#include "site/store/sql_site_store.h"

#include <algorithm>
#include <chrono>
#include <cmath>
#include <stdexcept>
#include <thread>
#include <tuple>

#include "core/util/clock.h"
#include "site/store/lap_blob.h"
#include "site/store/secrets.h"

namespace pistaro::site::detail {

namespace {

// Bound shared by every retry loop here: random-id clashes in each insert, and conflicted
// transactions in write.
constexpr int MAX_ATTEMPTS = 8;

// The columns of a LapRow, in the order read_lap_row reads them.
const std::string LAP_SELECT =
    "SELECT l.id, p.name, c.track, c.car, l.lap_time_s, l.max_speed_kmh, l.created_at, "
    "l.received_at, l.sample_count FROM laps l JOIN pilots p ON p.id = l.pilot_id "
    "JOIN track_cars c ON c.id = l.track_car_id ";

// Reads a LapRow from nine consecutive columns starting at first, in the order LAP_SELECT and the
// leaderboard query list them; with first = 0, column 0 is the lap id and column 8 the sample
// count.
LapRow read_lap_row(const Row& row, int first = 0) {
  LapRow lap;
  lap.id = row.int64(first);
  lap.pilot = row.text(first + 1);
  lap.track = row.text(first + 2);
  lap.car = row.text(first + 3);
  lap.lap_time_s = row.real(first + 4);
  lap.max_speed_kmh = row.real(first + 5);
  lap.created_at = row.real(first + 6);
  lap.received_at = row.real(first + 7);
  lap.sample_count = row.int64(first + 8);
  return lap;
}

// Collects rows in statement order; the callback keeps a reference to laps, so the vector must
// outlive the run call it is passed to.
RowFn append_to(std::vector<LapRow>& laps) {
  return [&laps](const Row& row) { laps.push_back(read_lap_row(row)); };
}

// Pilots are matched by this hash of the exact name bytes, so two names that differ in any byte
// are two pilots.
std::string pilot_key(std::string_view name) { return sha256(name); }

// Length-prefixed so that no two (track, car) pairs share their bytes.
std::string track_car_key(std::string_view track, std::string_view car) {
  // Example: ("ab", "c") hashes "2:abc" and ("a", "bc") hashes "1:abc"; without the length prefix
  // both would hash "abc".
  std::string bytes = std::to_string(track.size());
  bytes += ':';
  bytes += track;
  bytes += car;
  return sha256(bytes);
}

// Empty when the league has no pilot with this key; the look-up goes through name_key, never
// through the stored name.
std::optional<std::int64_t> find_pilot(Connection& c, std::int64_t league_id,
                                       std::string_view name) {
  const std::string key = pilot_key(name);
  std::optional<std::int64_t> id;
  c.run("SELECT id FROM pilots WHERE league_id = $1 AND name_key = $2", {league_id, Blob{key}},
        [&](const Row& row) { id = row.int64(0); });
  return id;
}

std::optional<std::int64_t> find_track_car(Connection& c, std::int64_t league_id,
                                           std::string_view track, std::string_view car) {
  const std::string key = track_car_key(track, car);
  std::optional<std::int64_t> id;
  c.run("SELECT id FROM track_cars WHERE league_id = $1 AND track_car_key = $2",
        {league_id, Blob{key}}, [&](const Row& row) { id = row.int64(0); });
  return id;
}

// Insert-or-find with ids of our own: a clash of random ids inserts nothing and finds nothing,
// and the next id is tried.
std::int64_t pilot_id_for(Connection& c, std::int64_t league_id, std::string_view name) {
  // Most laps come from pilots already known: one look-up, no insert.
  if (auto id = find_pilot(c, league_id, name)) return *id;
  // A skipped insert means either the random id was taken or another writer stored the name; the
  // look-up after it settles which: found means a row now holds the name, not found means the next
  // attempt draws a fresh id.
  const std::string key = pilot_key(name);
  for (int attempt = 0; attempt < MAX_ATTEMPTS; ++attempt) {
    c.run(
        "INSERT INTO pilots (id, league_id, name, name_key) VALUES ($1, $2, $3, $4) "
        "ON CONFLICT DO NOTHING",
        {random_id(), league_id, name, Blob{key}});
    if (auto id = find_pilot(c, league_id, name)) return *id;
  }
  // Reached only after MAX_ATTEMPTS inserts in a row stored nothing and left no row to find.
  throw StoreError("cannot store a pilot");
}

std::int64_t track_car_id_for(Connection& c, std::int64_t league_id, std::string_view track,
                              std::string_view car) {
  // Same insert-or-find scheme as pilot_id_for, keyed by the length-prefixed hash of track and
  // car.
  if (auto id = find_track_car(c, league_id, track, car)) return *id;
  const std::string key = track_car_key(track, car);
  for (int attempt = 0; attempt < MAX_ATTEMPTS; ++attempt) {
    c.run(
        "INSERT INTO track_cars (id, league_id, track, car, track_car_key) "
        "VALUES ($1, $2, $3, $4, $5) ON CONFLICT DO NOTHING",
        {random_id(), league_id, track, car, Blob{key}});
    if (auto id = find_track_car(c, league_id, track, car)) return *id;
  }
  throw StoreError("cannot store a track and car");
}

// Fastest first; equal times go to the earlier created_at, then the smaller id, the same order the
// ORDER BY clauses below use.
bool lap_order(const LapRow& a, const LapRow& b) {
  return std::tie(a.lap_time_s, a.created_at, a.id) < std::tie(b.lap_time_s, b.created_at, b.id);
}

}  // namespace

SqlSiteStore::SqlSiteStore(std::unique_ptr<ConnectionPool> pool, EngineTraits traits)
    : pool_(std::move(pool)), traits_(std::move(traits)) {}

// Runs fn(connection) inside one write transaction and returns its result. A RetryableError rolls
// back and runs fn again on the same connection after attempt² milliseconds (1, 4, 9, … 49 ms),
// and the eighth failure is rethrown; any other exception rolls back and is rethrown at once.
// Because fn may run several times, it must keep no effects outside the transaction between runs.
template <typename Fn>
auto SqlSiteStore::write(Fn&& fn) {
  // With one_writer set, the mutex is held for the whole call, sleeps between attempts included,
  // so this process's writers queue here instead of in the engine's busy wait.
  std::unique_lock<std::mutex> one_writer(writer_, std::defer_lock);
  if (traits_.one_writer) one_writer.lock();
  auto connection = pool_->acquire();
  for (int attempt = 1;; ++attempt) {
    try {
      connection->begin_write();
      auto result = fn(*connection);
      connection->commit();
      return result;
    } catch (const RetryableError&) {
      // Rolled back before sleeping, so the connection holds no lock while it waits.
      connection->rollback();
      if (attempt >= MAX_ATTEMPTS) throw;
      std::this_thread::sleep_for(std::chrono::milliseconds(attempt * attempt));
    } catch (...) {
      connection->rollback();
      throw;
    }
  }
}

// Each attempt draws a new id and both tokens, then stores them in its own write transaction; the
// caller receives the plain tokens, while the table keeps only their hashes.
NewLeague SqlSiteStore::create_league(std::string_view name) {
  NewLeague created;
  created.league.name = std::string(name);
  created.league.created_at = wall_clock_now();
  for (int attempt = 0; attempt < MAX_ATTEMPTS; ++attempt) {
    created.league.id = random_id();
    created.token = random_token();
    created.admin_token = random_token();
    const std::string token_hash = sha256(created.token);
    const std::string admin_hash = sha256(created.admin_token);
    const bool stored = write([&](Connection& c) {
      return c.run(
                 "INSERT INTO leagues (id, name, token_hash, admin_token_hash, created_at) "
                 "VALUES ($1, $2, $3, $4, $5) ON CONFLICT DO NOTHING",
                 {created.league.id, name, Blob{token_hash}, Blob{admin_hash},
                  created.league.created_at}) == 1;
    });
    // run returns 1 when the row went in; 0 means ON CONFLICT skipped it, so the loop draws new
    // values.
    if (stored) return created;
  }
  throw StoreError("cannot store a new league");
}

// The token is looked up only by its hash; the result is empty when no league holds it.
std::optional<League> SqlSiteStore::league_by_token(std::string_view token) {
  const std::string hash = sha256(token);
  auto c = pool_->acquire();
  std::optional<League> found;
  c->run("SELECT id, name, created_at FROM leagues WHERE token_hash = $1", {Blob{hash}},
         [&](const Row& row) {
           found = League{row.int64(0), row.text(1), row.real(2)};
         });
  return found;
}

// Returns false for an unknown league as well as for a wrong token; the two hashes are compared
// with constant_time_equal rather than ==.
bool SqlSiteStore::admin_token_matches(std::int64_t league_id, std::string_view admin_token) {
  const std::string hash = sha256(admin_token);
  auto c = pool_->acquire();
  std::optional<std::string> stored;
  c->run("SELECT admin_token_hash FROM leagues WHERE id = $1", {league_id},
         [&](const Row& row) { stored = row.blob(0); });
  return stored && constant_time_equal(*stored, hash);
}

// All leagues, oldest first, with id breaking ties of created_at.
std::vector<League> SqlSiteStore::leagues() {
  auto c = pool_->acquire();
  std::vector<League> all;
  c->run("SELECT id, name, created_at FROM leagues ORDER BY created_at, id", {},
         [&](const Row& row) {
           all.push_back(League{row.int64(0), row.text(1), row.real(2)});
         });
  return all;
}

InsertResult SqlSiteStore::insert_lap(std::int64_t league_id, std::string_view pilot,
                                      const LapData& lap, std::string_view document) {
  // The duplicate look-up below compares both values with =, which a NaN never satisfies, so a lap
  // without finite values could never be found again when it is resent.
  if (!std::isfinite(lap.lap_time_s) || !std::isfinite(lap.created_at)) {
    throw std::invalid_argument("a lap's time and creation time must be finite numbers");
  }
  // Compressed before the transaction: the write lock is held for the statements alone.
  const std::string packed = compress_document(document);
  // received_at is taken once, before any retry, so every attempt stores the same time.
  const double received_at = wall_clock_now();
  // Pilot and track·car rows are created in the same transaction as the lap, so a rolled-back
  // attempt leaves neither behind.
  return write([&](Connection& c) {
    const std::int64_t pilot_id = pilot_id_for(c, league_id, pilot);
    const std::int64_t track_car_id = track_car_id_for(c, league_id, lap.track, lap.car);
    for (int attempt = 0; attempt < MAX_ATTEMPTS; ++attempt) {
      // A fresh id per attempt; a conflict means either this id is taken or the same lap (pilot,
      // track·car, creation time, lap time) was stored before.
      const std::int64_t lap_id = random_id();
      const std::int64_t inserted = c.run(
          "INSERT INTO laps (id, league_id, pilot_id, track_car_id, lap_time_s, max_speed_kmh, "
          "created_at, received_at, sample_count, document_bytes) "
          "VALUES ($1, $2, $3, $4, $5, $6, $7, $8, $9, $10) ON CONFLICT DO NOTHING",
          {lap_id, league_id, pilot_id, track_car_id, lap.lap_time_s, lap.max_speed_kmh,
           lap.created_at, received_at, static_cast<std::int64_t>(lap.samples.size()),
           static_cast<std::int64_t>(document.size())});
      // The document row takes the lap's id; document_bytes above records the document's size
      // before compression.
      if (inserted == 1) {
        c.run("INSERT INTO lap_documents (lap_id, document) VALUES ($1, $2)",
              {lap_id, Blob{packed}});
        return InsertResult{lap_id, true};
      }
      std::optional<std::int64_t> existing;
      c.run(
          "SELECT id FROM laps WHERE pilot_id = $1 AND track_car_id = $2 AND created_at = $3 "
          "AND lap_time_s = $4",
          {pilot_id, track_car_id, lap.created_at, lap.lap_time_s},
          [&](const Row& row) { existing = row.int64(0); });
      // A resent lap returns its stored id with false and stores nothing new; not finding it means
      // the conflict was the id, and the loop tries another.
      if (existing) return InsertResult{*existing, false};
    }
    throw StoreError("cannot store a lap");
  });
}

// The league filter makes a lap id from another league read as absent.
std::optional<LapRow> SqlSiteStore::lap(std::int64_t league_id, std::int64_t lap_id) {
  auto c = pool_->acquire();
  std::optional<LapRow> found;
  c->run(LAP_SELECT + "WHERE l.id = $1 AND l.league_id = $2", {lap_id, league_id},
         [&](const Row& row) { found = read_lap_row(row); });
  return found;
}

// Scoped to the league through the join on laps, so another league's lap id yields nothing.
std::optional<std::string> SqlSiteStore::lap_document(std::int64_t league_id, std::int64_t lap_id) {
  std::optional<std::string> packed;
  {
    auto c = pool_->acquire();
    c->run(
        "SELECT d.document FROM lap_documents d JOIN laps l ON l.id = d.lap_id "
        "WHERE d.lap_id = $1 AND l.league_id = $2",
        {lap_id, league_id}, [&](const Row& row) { packed = row.blob(0); });
  }
  if (!packed) return std::nullopt;
  return decompress_document(*packed);
}

// Pairs with no laps left are skipped; for each remaining pair, a second statement reads its best
// lap in the leaderboard's order.
std::vector<TrackCar> SqlSiteStore::track_cars(std::int64_t league_id) {
  auto c = pool_->acquire();
  std::vector<TrackCar> all;
  std::vector<std::int64_t> ids;
  c->run(
      "SELECT c.id, c.track, c.car, "
      "(SELECT COUNT(*) FROM laps l WHERE l.track_car_id = c.id), "
      "(SELECT COUNT(DISTINCT l.pilot_id) FROM laps l WHERE l.track_car_id = c.id) "
      "FROM track_cars c WHERE c.league_id = $1",
      {league_id}, [&](const Row& row) {
        if (row.int64(3) == 0) return;
        ids.push_back(row.int64(0));
        all.push_back(TrackCar{row.text(1), row.text(2), row.int64(3), row.int64(4), {}});
      });
  // ids[i] belongs to all[i]: both were pushed together in the callback above.
  for (std::size_t i = 0; i < all.size(); ++i) {
    c->run(
        LAP_SELECT + "WHERE l.track_car_id = $1 ORDER BY l.lap_time_s, l.created_at, l.id LIMIT 1",
        {ids[i]}, [&](const Row& row) { all[i].best = read_lap_row(row); });
  }
  // Sorted here, by bytes: the engines' collations differ and may follow a locale.
  std::sort(all.begin(), all.end(), [](const TrackCar& a, const TrackCar& b) {
    return std::tie(a.track, a.car) < std::tie(b.track, b.car);
  });
  return all;
}

std::vector<LapRow> SqlSiteStore::leaderboard(std::int64_t league_id, std::string_view track,
                                              std::string_view car) {
  auto c = pool_->acquire();
  const auto track_car_id = find_track_car(*c, league_id, track, car);
  // An unknown pair yields an empty board without querying laps.
  if (!track_car_id) return {};
  // One index seek per pilot of the league for the pilot's fastest lap: the cost follows the
  // number of pilots, not of laps. (lap_time_s, created_at) is unique for a pilot and track·car.
  std::vector<LapRow> board;
  // A pilot with no lap on this pair makes the subquery yield NULL, which matches no l.id, so only
  // pilots who drove it appear, one row each. $2 comes before $1 in the text, but parameters bind
  // by number, so the list stays {track·car id, league id}.
  c->run(
      "SELECT l.id, p.name, c.track, c.car, l.lap_time_s, l.max_speed_kmh, l.created_at, "
      "l.received_at, l.sample_count FROM pilots p CROSS JOIN laps l "
      "JOIN track_cars c ON c.id = l.track_car_id "
      "WHERE p.league_id = $2 AND l.id = (SELECT b.id FROM laps b WHERE b.track_car_id = $1 "
      "AND b.pilot_id = p.id ORDER BY b.lap_time_s, b.created_at LIMIT 1)",
      {*track_car_id, league_id}, append_to(board));
  // The statement has no ORDER BY; the rows are put in lap_order here.
  std::sort(board.begin(), board.end(), lap_order);
  return board;
}

std::vector<LapRow> SqlSiteStore::recent_laps(std::int64_t league_id, int limit) {
  // A limit of zero or less returns nothing without running a query.
  if (limit <= 0) return {};
  auto c = pool_->acquire();
  std::vector<LapRow> laps;
  // Newest arrivals first; among equal received_at, the larger id comes first.
  c->run(LAP_SELECT + "WHERE l.league_id = $1 ORDER BY l.received_at DESC, l.id DESC LIMIT $2",
         {league_id, static_cast<std::int64_t>(limit)}, append_to(laps));
  return laps;
}

std::vector<PilotRow> SqlSiteStore::pilots(std::int64_t league_id) {
  auto c = pool_->acquire();
  std::vector<PilotRow> all;
  // Per pilot, both from the (pilot_id, received_at) index: no sort of the league's laps.
  c->run(
      "SELECT p.name, (SELECT COUNT(*) FROM laps l WHERE l.pilot_id = p.id), "
      "(SELECT MAX(l.received_at) FROM laps l WHERE l.pilot_id = p.id) "
      "FROM pilots p WHERE p.league_id = $1",
      {league_id}, [&](const Row& row) {
        // A pilot whose laps were all deleted one by one keeps a row and no laps.
        if (row.int64(1) > 0) all.push_back(PilotRow{row.text(0), row.int64(1), row.real(2)});
      });
  // Byte order of the names, the same whichever engine runs.
  std::sort(all.begin(), all.end(),
            [](const PilotRow& a, const PilotRow& b) { return a.name < b.name; });
  return all;
}

std::vector<LapRow> SqlSiteStore::pilot_laps(std::int64_t league_id, std::string_view pilot) {
  auto c = pool_->acquire();
  const auto pilot_id = find_pilot(*c, league_id, pilot);
  // An unknown pilot yields no laps.
  if (!pilot_id) return {};
  std::vector<LapRow> laps;
  c->run(LAP_SELECT + "WHERE l.pilot_id = $1", {*pilot_id}, append_to(laps));
  // Grouped by track and car, oldest lap first within each group; id breaks ties of created_at.
  std::sort(laps.begin(), laps.end(), [](const LapRow& a, const LapRow& b) {
    return std::tie(a.track, a.car, a.created_at, a.id) <
           std::tie(b.track, b.car, b.created_at, b.id);
  });
  return laps;
}

std::vector<LapRow> SqlSiteStore::track_car_laps(std::int64_t league_id, std::string_view track,
                                                 std::string_view car,
                                                 const std::optional<std::string>& pilot,
                                                 int limit) {
  // Zero or negative limits return nothing without running a query.
  if (limit <= 0) return {};
  auto c = pool_->acquire();
  const auto track_car_id = find_track_car(*c, league_id, track, car);
  if (!track_car_id) return {};
  std::vector<LapRow> laps;
  const auto count = static_cast<std::int64_t>(limit);
  if (pilot) {
    const auto pilot_id = find_pilot(*c, league_id, *pilot);
    // A pilot name the league does not know yields no laps rather than every pilot's laps.
    if (!pilot_id) return {};
    c->run(LAP_SELECT +
               "WHERE l.track_car_id = $1 AND l.pilot_id = $2 "
               "ORDER BY l.lap_time_s, l.created_at, l.id LIMIT $3",
           {*track_car_id, *pilot_id, count}, append_to(laps));
  } else {
    c->run(
        LAP_SELECT + "WHERE l.track_car_id = $1 ORDER BY l.lap_time_s, l.created_at, l.id LIMIT $2",
        {*track_car_id, count}, append_to(laps));
  }
  return laps;
}

// Documents are deleted first, while their subquery can still find the lap, and only within this
// league, so a lap id from another league deletes nothing. Returns true when a lap row was
// removed.
bool SqlSiteStore::delete_lap(std::int64_t league_id, std::int64_t lap_id) {
  return write([&](Connection& c) {
    c.run(
        "DELETE FROM lap_documents WHERE lap_id IN "
        "(SELECT id FROM laps WHERE id = $1 AND league_id = $2)",
        {lap_id, league_id});
    return c.run("DELETE FROM laps WHERE id = $1 AND league_id = $2", {lap_id, league_id}) > 0;
  });
}

std::int64_t SqlSiteStore::delete_pilot(std::int64_t league_id, std::string_view pilot) {
  return write([&](Connection& c) -> std::int64_t {
    const auto pilot_id = find_pilot(c, league_id, pilot);
    // An unknown pilot deletes nothing and returns 0.
    if (!pilot_id) return 0;
    c.run("DELETE FROM lap_documents WHERE lap_id IN (SELECT id FROM laps WHERE pilot_id = $1)",
          {*pilot_id});
    // This count of the pilot's laps is what the method returns; their documents were removed just
    // before.
    const std::int64_t removed = c.run("DELETE FROM laps WHERE pilot_id = $1", {*pilot_id});
    // The name goes too: a removed pilot leaves nothing behind in the league.
    c.run("DELETE FROM pilots WHERE id = $1", {*pilot_id});
    return removed;
  });
}

}  // namespace pistaro::site::detail
