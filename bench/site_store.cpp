// The league site's store on SQLite and on PostgreSQL (the private server of scripts/bench,
// PISTARO_TEST_POSTGRES_URL): ingest of 3,000-sample laps with the process's RSS beside it, and
// the pages' queries over one track·car holding 100,000 laps of 1,000 pilots.
#include <benchmark/benchmark.h>
#include <libpq-fe.h>
#include <unistd.h>

#include <atomic>
#include <cmath>
#include <cstdlib>
#include <filesystem>
#include <fstream>
#include <map>
#include <memory>
#include <random>
#include <string>
#include <thread>
#include <vector>

#include "core/analysis/lap_document.h"
#include "site/store/site_store.h"

namespace {

namespace fs = std::filesystem;
using pistaro::LapData;
using pistaro::site::SiteStore;

// Samples in each ingested lap; the big league's laps have none.
constexpr int SAMPLES = 3000;
constexpr int PILOTS = 1000;
constexpr int LAPS_PER_PILOT = 100;
// The name by which big_league finds its league again in a SQLite file kept from an earlier run.
constexpr const char* BIG_LEAGUE = "bench · 100000 laps of 1000 pilots";
constexpr const char* TRACK = "Interlagos";
constexpr const char* CAR = "Formula Classic Gen3";

enum Engine { SQLITE = 0, POSTGRES = 1 };

const char* postgres_url() {
  const char* url = std::getenv("PISTARO_TEST_POSTGRES_URL");
  // An empty variable counts as unset.
  return url && *url ? url : nullptr;
}

fs::path bench_dir() {
  // The user id in the folder name keeps different users on one machine apart.
  return fs::temp_directory_path() / ("pistaro-bench-site-store-" + std::to_string(getuid()));
}

std::string with_option(const std::string& url, const std::string& option) {
  return url + (url.find('?') == std::string::npos ? "?" : "&") + "options=" + option;
}

// A fresh database for one benchmark: its own SQLite folder, or its own PostgreSQL schema.
struct Database {
  std::string address;
  fs::path folder;
};

// Opens a new connection for each statement. Only PGRES_COMMAND_OK counts as success, so a
// statement that returns rows also throws.
void postgres_exec(const std::string& url, const std::string& sql) {
  PGconn* conn = PQconnectdb(url.c_str());
  PGresult* r = PQexec(conn, sql.c_str());
  const bool ok = PQresultStatus(r) == PGRES_COMMAND_OK;
  // The message is copied before PQfinish releases the connection that owns it.
  const std::string error = PQerrorMessage(conn);
  PQclear(r);
  PQfinish(conn);
  if (!ok) throw std::runtime_error(error);
}

// Both engines start from an empty store. SQLite gets its folder deleted and an empty address.
// PostgreSQL gets its schema dropped with CASCADE, created again, and search_path set to it
// through the URL; its folder is a placeholder.
Database fresh_database(Engine engine, const std::string& name) {
  if (engine == SQLITE) {
    const fs::path folder = bench_dir() / name;
    fs::remove_all(folder);
    return {"", folder};
  }
  const std::string schema = "bench_" + name;
  postgres_exec(postgres_url(), "DROP SCHEMA IF EXISTS " + schema + " CASCADE");
  postgres_exec(postgres_url(), "CREATE SCHEMA " + schema);
  return {with_option(postgres_url(), "-csearch_path%3D" + schema), bench_dir() / "unused"};
}

// Called first in each benchmark. SQLite runs always; PostgreSQL runs only when the server URL is
// set.
bool skip_without_server(benchmark::State& state) {
  if (state.range(0) == POSTGRES && !postgres_url()) {
    state.SkipWithError("PISTARO_TEST_POSTGRES_URL is not set: run through scripts/bench");
    return true;
  }
  return false;
}

// Telemetry-like samples: smooth channels with the float noise of the game's values.
LapData make_lap(std::mt19937_64& random, int samples, double created_at) {
  std::uniform_real_distribution<float> noise(-0.01f, 0.01f);
  LapData lap;
  lap.track = TRACK;
  lap.car = CAR;
  // A lap time between 80 and 100 s, rounded to milliseconds: 87.12345 → 87123.45 → 87123 →
  // 87.123.
  lap.lap_time_s =
      std::round((80.0 + std::uniform_real_distribution<double>(0, 20)(random)) * 1000.0) / 1000.0;
  lap.created_at = created_at;
  lap.samples.reserve(samples);
  for (int i = 0; i < samples; ++i) {
    const double x = i * 0.01;
    pistaro::Sample s;
    // Noise of ±0.01 m on a 1.25 m step keeps the distances increasing.
    s.distance_m = i * 1.25 + static_cast<float>(noise(random));
    s.time_s = lap.lap_time_s * i / samples;
    s.speed_kmh = static_cast<float>(180.0 + 90.0 * std::sin(x) + noise(random));
    s.throttle = static_cast<float>(std::clamp(0.5 + std::sin(x * 3), 0.0, 1.0));
    s.brake = static_cast<float>(std::clamp(-std::sin(x * 3), 0.0, 1.0));
    s.steering = static_cast<float>(0.3 * std::sin(x * 5) + noise(random));
    // The gear moves up every 300 samples and cycles through 2 to 6.
    s.gear = 2 + (i / 300) % 5;
    s.rpm = static_cast<float>(6000.0 + 1500.0 * std::sin(x * 7));
    lap.samples.push_back(s);
    // With zero samples the loop never runs, and max_speed_kmh keeps its default.
    lap.max_speed_kmh = std::max(lap.max_speed_kmh, s.speed_kmh);
  }
  return lap;
}

// Resident pages are the second field of /proc/self/statm and are converted to KiB by page size.
// This works on Linux only; if the file cannot be read, the result is 0.
long rss_kib() {
  std::ifstream statm("/proc/self/statm");
  long pages = 0, resident = 0;
  statm >> pages >> resident;
  return resident * (sysconf(_SC_PAGESIZE) / 1024);
}

void BM_IngestLaps(benchmark::State& state) {
  if (skip_without_server(state)) return;
  const auto engine = static_cast<Engine>(state.range(0));
  const Database db = fresh_database(engine, "ingest");
  auto store = SiteStore::open(db.address, db.folder);
  const auto league = store->create_league("bench ingest").league.id;
  // A pool of ready documents: the benchmark measures the store, not the document writer.
  std::mt19937_64 random(7);
  std::vector<std::pair<LapData, std::string>> laps;
  for (int i = 0; i < 16; ++i) {
    // Sixteen documents are written once and reused in turn, n % 16.
    LapData lap = make_lap(random, SAMPLES, 1.7e9);
    std::string text = pistaro::lap_document_text(lap);
    laps.emplace_back(std::move(lap), std::move(text));
  }
  long long n = 0;
  long rss_after_warmup = 0;
  for (auto _ : state) {
    auto& [lap, text] = laps[n % laps.size()];
    // A new creation time on each iteration makes every insert a different lap; `created` being
    // false means the store matched it to a stored lap.
    lap.created_at = 1.7e9 + static_cast<double>(n);  // a new lap each time
    const auto r = store->insert_lap(league, "pilot" + std::to_string(n % 50), lap, text);
    if (!r.created) state.SkipWithError("a new lap was taken for a stored one");
    // RSS is taken right after the 100th insert. If fewer iterations run, it stays 0 and the
    // growth counter is skipped.
    if (++n == 100) rss_after_warmup = rss_kib();
  }
  state.SetItemsProcessed(n);
  // Bytes are counted as n times the first document's size.
  state.SetBytesProcessed(n * static_cast<long long>(laps[0].second.size()));
  // RSS growth between the 100th lap and the last: stays flat when nothing piles up in memory.
  if (rss_after_warmup) {
    state.counters["rss_growth_kib"] = static_cast<double>(rss_kib() - rss_after_warmup);
  }
  state.counters["rss_kib"] = static_cast<double>(rss_kib());
}
// The fixed 1,000 iterations give both engines the same final table size and the same warm-up
// point.
BENCHMARK(BM_IngestLaps)
    ->ArgName("engine")
    ->Arg(SQLITE)
    ->Arg(POSTGRES)
    ->Unit(benchmark::kMillisecond)
    ->Iterations(1000)
    ->UseRealTime();

// Four request threads posting at once: SQLite queues them on its one writer, PostgreSQL
// commits them together. One iteration is 100 laps.
void BM_IngestLapsFourThreads(benchmark::State& state) {
  if (skip_without_server(state)) return;
  const auto engine = static_cast<Engine>(state.range(0));
  const Database db = fresh_database(engine, "ingest4");
  auto store = SiteStore::open(db.address, db.folder);
  const auto league = store->create_league("bench ingest").league.id;
  std::mt19937_64 random(11);
  const LapData lap = make_lap(random, SAMPLES, 1.7e9);
  const std::string text = pistaro::lap_document_text(lap);
  constexpr int THREADS = 4;
  constexpr int EACH = 25;
  long long round = 0;
  for (auto _ : state) {
    std::vector<std::thread> threads;
    for (int t = 0; t < THREADS; ++t) {
      // Each thread copies the lap, so the threads write created_at on separate objects; `round`
      // is only read while they run.
      threads.emplace_back([&, t] {
        LapData mine = lap;
        for (int i = 0; i < EACH; ++i) {
          // The creation time is unique for each round, thread and lap: round 1, thread 2, lap 3
          // gives (1·4 + 2)·25 + 3 = 153.
          mine.created_at = 1.7e9 + static_cast<double>((round * THREADS + t) * EACH + i);
          store->insert_lap(league, "pilot" + std::to_string(t), mine, text);
        }
      });
    }
    // All four threads finish before `round` moves on, so timestamps never overlap between rounds.
    for (auto& t : threads) t.join();
    ++round;
  }
  state.SetItemsProcessed(round * THREADS * EACH);
  state.counters["rss_kib"] = static_cast<double>(rss_kib());
}
BENCHMARK(BM_IngestLapsFourThreads)
    ->ArgName("engine")
    ->Arg(SQLITE)
    ->Arg(POSTGRES)
    ->Unit(benchmark::kMillisecond)
    ->Iterations(5)
    ->UseRealTime();

// The 100,000-lap league, built once per engine and process. Loaded through the store itself,
// with short documents (the pages' queries never read them) and, on PostgreSQL, without waiting
// for each commit to reach the disk.
struct BigLeague {
  std::unique_ptr<SiteStore> store;
  std::int64_t league = 0;
};

BigLeague& big_league(Engine engine) {
  // One league is cached per engine for the whole process. std::map never moves its nodes, so the
  // returned reference stays valid.
  static std::map<Engine, BigLeague> built;
  auto found = built.find(engine);
  if (found != built.end()) return found->second;
  // SQLite's file is kept between runs under the temp folder; it is checked, not trusted.
  const fs::path folder = bench_dir() / "big";
  std::string address;
  std::string load_address;
  if (engine == POSTGRES) {
    // The schema is never dropped, so, like the SQLite file, it survives between runs and is
    // checked below.
    postgres_exec(postgres_url(), "CREATE SCHEMA IF NOT EXISTS bench_big");
    address = with_option(postgres_url(), "-csearch_path%3Dbench_big");
    // synchronous_commit is off only for the loader's connection; the queries run through
    // `address`. On SQLite both addresses stay empty.
    load_address =
        with_option(postgres_url(), "-csearch_path%3Dbench_big%20-csynchronous_commit%3Doff");
  }
  BigLeague big{SiteStore::open(address, folder), 0};
  for (const auto& league : big.store->leagues()) {
    if (league.name == BIG_LEAGUE) big.league = league.id;
  }
  std::int64_t have = 0;
  if (big.league) {
    for (const auto& p : big.store->pilots(big.league)) have += p.lap_count;
  }
  // Any lap count other than exactly 100,000, whether a partial load or no league at all, empties
  // the league and loads it again.
  if (have != PILOTS * LAPS_PER_PILOT) {
    if (big.league) {
      for (const auto& p : big.store->pilots(big.league))
        big.store->delete_pilot(big.league, p.name);
    } else {
      big.league = big.store->create_league(BIG_LEAGUE).league.id;
    }
    auto loader = SiteStore::open(load_address, folder);
    std::atomic<int> next{0};
    std::vector<std::thread> threads;
    for (int t = 0; t < 4; ++t) {
      threads.emplace_back([&, t] {
        std::mt19937_64 random(100 + t);
        // The atomic counter hands each pilot index to exactly one of the four threads until all
        // 1,000 are taken.
        for (int p; (p = next++) < PILOTS;) {
          const std::string pilot = "pilot-" + std::to_string(p);
          for (int i = 0; i < LAPS_PER_PILOT; ++i) {
            // With zero samples the documents are short, and the creation time p·1000 + i differs
            // for every lap of every pilot.
            const LapData lap = make_lap(random, 0, 1.7e9 + p * 1000.0 + i);
            loader->insert_lap(big.league, pilot, lap, pistaro::lap_document_text(lap));
          }
        }
      });
    }
    for (auto& t : threads) t.join();
  }
  // The statistics and visibility map a running server keeps up to date by itself.
  if (engine == POSTGRES) postgres_exec(address, "VACUUM ANALYZE");
  // The store is moved into the cache, and later calls return it from the lookup above.
  return built.emplace(engine, std::move(big)).first->second;
}

template <typename Query>
void run_query(benchmark::State& state, Query query) {
  // Checked before big_league, so an unset server URL never attempts the 100,000-lap load.
  if (skip_without_server(state)) return;
  BigLeague& big = big_league(static_cast<Engine>(state.range(0)));
  std::size_t rows = 0;
  for (auto _ : state) {
    rows = query(*big.store, big.league);
    benchmark::DoNotOptimize(rows);
  }
  // Reports the row count of the last iteration.
  state.counters["rows"] = static_cast<double>(rows);
}

void BM_Leaderboard(benchmark::State& state) {
  run_query(state, [](SiteStore& s, std::int64_t league) {
    return s.leaderboard(league, TRACK, CAR).size();
  });
}

void BM_PilotLaps(benchmark::State& state) {
  // The mutable counter moves to the next of the 1,000 pilots on each iteration, so repeated calls
  // do not ask for one pilot only.
  run_query(state, [n = 0](SiteStore& s, std::int64_t league) mutable {
    return s.pilot_laps(league, "pilot-" + std::to_string(n++ % PILOTS)).size();
  });
}

// A profile page: the pilot's laps and the fastest of the pilot's track·car.
void BM_ProfilePage(benchmark::State& state) {
  run_query(state, [n = 0](SiteStore& s, std::int64_t league) mutable {
    const std::string pilot = "pilot-" + std::to_string(n++ % PILOTS);
    // The row count is the sum of both queries' results.
    return s.pilot_laps(league, pilot).size() +
           s.track_car_laps(league, TRACK, CAR, pilot, 10).size();
  });
}

void BM_Pilots(benchmark::State& state) {
  run_query(state, [](SiteStore& s, std::int64_t league) { return s.pilots(league).size(); });
}

void BM_TrackCars(benchmark::State& state) {
  run_query(state, [](SiteStore& s, std::int64_t league) { return s.track_cars(league).size(); });
}

void BM_RecentLaps(benchmark::State& state) {
  run_query(state,
            [](SiteStore& s, std::int64_t league) { return s.recent_laps(league, 50).size(); });
}

void BM_TrackCarLaps(benchmark::State& state) {
  run_query(state, [](SiteStore& s, std::int64_t league) {
    return s.track_car_laps(league, TRACK, CAR, std::nullopt, 100).size();
  });
}

// Registers each query benchmark for both engines, in milliseconds.
#define QUERY_BENCHMARK(name) \
  BENCHMARK(name)->ArgName("engine")->Arg(SQLITE)->Arg(POSTGRES)->Unit(benchmark::kMillisecond)

QUERY_BENCHMARK(BM_Leaderboard);
QUERY_BENCHMARK(BM_PilotLaps);
QUERY_BENCHMARK(BM_ProfilePage);
QUERY_BENCHMARK(BM_Pilots);
QUERY_BENCHMARK(BM_TrackCars);
QUERY_BENCHMARK(BM_RecentLaps);
QUERY_BENCHMARK(BM_TrackCarLaps);

}  // namespace
