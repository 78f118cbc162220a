// Leagues and their secrets, storing laps once, and the lap document kept byte for byte.
#include <gmock/gmock.h>
#include <gtest/gtest.h>

#include <algorithm>
#include <atomic>
#include <barrier>
#include <set>
#include <thread>

#include "site/store/store_fixture.h"

namespace pistaro::site::testing {
namespace {

using ::testing::Contains;
using ::testing::Not;

// Accepts only the base64url alphabet (A–Z, a–z, 0–9, '-' and '_'), so a token can sit in a URL
// path or query without escaping. An empty token also passes, because all_of is true on an empty
// range.
bool url_safe(const std::string& token) {
  return std::all_of(token.begin(), token.end(), [](char c) {
    return (c >= 'A' && c <= 'Z') || (c >= 'a' && c <= 'z') || (c >= '0' && c <= '9') || c == '-' ||
           c == '_';
  });
}

// The fixture gives each case an empty database, so leagues() must list exactly the two leagues
// made here, in the order they were created.
TEST_P(SiteStoreTest, CreatedLeagueIsFoundByItsTokenOnly) {
  // The name carries a non-ASCII middle dot, so reading it back equal checks that UTF-8 names
  // round-trip unchanged.
  const NewLeague made = store().create_league("Liga Paulista · GT3");
  EXPECT_GT(made.league.id, 0);
  EXPECT_EQ(made.league.name, "Liga Paulista · GT3");
  // 128 bits need 22 characters of base64; ours carry 256.
  EXPECT_GE(made.token.size(), 22u);
  EXPECT_GE(made.admin_token.size(), 22u);
  EXPECT_TRUE(url_safe(made.token)) << made.token;
  EXPECT_TRUE(url_safe(made.admin_token)) << made.admin_token;
  // The two secrets must differ; the admin test below also checks that the public token never
  // satisfies admin_token_matches.
  EXPECT_NE(made.token, made.admin_token);

  const auto found = store().league_by_token(made.token);
  ASSERT_TRUE(found);
  EXPECT_EQ(found->id, made.league.id);
  EXPECT_EQ(found->name, made.league.name);
  // EXPECT_DOUBLE_EQ allows a few ulps of difference, so created_at need not come back bit for bit
  // from either engine.
  EXPECT_DOUBLE_EQ(found->created_at, made.league.created_at);

  const NewLeague other = store().create_league("Outra");
  EXPECT_NE(other.token, made.token);
  EXPECT_NE(other.league.id, made.league.id);
  EXPECT_EQ(store().league_by_token(other.token)->id, other.league.id);

  const auto all = store().leagues();
  ASSERT_EQ(all.size(), 2u);
  EXPECT_EQ(all[0].id, made.league.id);
  EXPECT_EQ(all[1].id, other.league.id);
}

// The pages read ids from JSON as doubles: an id past 2^53 would link to another lap. With
// 63-bit ids each one passes 2^53 but once in a thousand, so a few dozen ids show it.
TEST_P(SiteStoreTest, IdsAreExactAsJavaScriptNumbers) {
  // 2^53 − 1 is the largest integer up to which every integer is exact as a double. Eight leagues
  // with four laps each give 40 ids to check.
  constexpr std::int64_t MAX_SAFE_INTEGER = (std::int64_t{1} << 53) - 1;
  for (int i = 0; i < 8; ++i) {
    const std::int64_t league = new_league("Liga " + std::to_string(i));
    EXPECT_GT(league, 0);
    EXPECT_LE(league, MAX_SAFE_INTEGER);
    for (int j = 0; j < 4; ++j) {
      const InsertResult stored = post(league, "ana", make_lap("T", "C", 90.0 + j, 1.7e9 + j));
      EXPECT_GT(stored.id, 0);
      EXPECT_LE(stored.id, MAX_SAFE_INTEGER);
    }
  }
}

TEST_P(SiteStoreTest, WrongTokensFindNoLeague) {
  const NewLeague made = store().create_league("Liga");
  std::string altered = made.token;
  // Turns the last character into 'B', or into 'A' when it was anything else. The result keeps the
  // length and alphabet and differs in one place.
  altered.back() = altered.back() == 'A' ? 'B' : 'A';
  // Each wrong value must find nothing: a one-character change, the admin secret, a token missing
  // its first character or carrying an extra one, the empty string, and text with SQL quotes.
  for (const std::string& wrong : {altered, made.admin_token, made.token.substr(1),
                                   made.token + "x", std::string(), std::string("' OR '1'='1")}) {
    EXPECT_FALSE(store().league_by_token(wrong)) << wrong;
  }
}

TEST_P(SiteStoreTest, AdminTokenMatchesItsOwnLeagueOnly) {
  const NewLeague a = store().create_league("A");
  const NewLeague b = store().create_league("B");
  EXPECT_TRUE(store().admin_token_matches(a.league.id, a.admin_token));
  EXPECT_TRUE(store().admin_token_matches(b.league.id, b.admin_token));
  EXPECT_FALSE(store().admin_token_matches(a.league.id, b.admin_token));
  EXPECT_FALSE(store().admin_token_matches(a.league.id, a.token));
  EXPECT_FALSE(store().admin_token_matches(a.league.id, ""));
  EXPECT_FALSE(store().admin_token_matches(a.league.id, a.admin_token + " "));
  // The right admin token under another league id must fail, so a match depends on the pair of
  // league and token.
  EXPECT_FALSE(store().admin_token_matches(a.league.id + 1, a.admin_token));
}

// Reads the columns straight from the database, past the store, and requires that neither secret
// appears as a substring of any stored value, the name included.
TEST_P(SiteStoreTest, OnlyTheTokensDigestsAreStored) {
  const NewLeague made = store().create_league("Liga");
  std::vector<std::string> stored;
  for (const char* column : {"name", "token_hash", "admin_token_hash"}) {
    for (auto& v : db().column(std::string("SELECT ") + column + " FROM leagues")) {
      stored.push_back(std::move(v));
    }
  }
  for (const std::string& value : stored) {
    EXPECT_EQ(value.find(made.token), std::string::npos);
    EXPECT_EQ(value.find(made.admin_token), std::string::npos);
  }
  // SHA-256 of the token: 32 bytes, different for the two secrets.
  const auto hashes = db().column("SELECT token_hash FROM leagues");
  ASSERT_EQ(hashes.size(), 1u);
  EXPECT_EQ(hashes[0].size(), 32u);
  EXPECT_NE(hashes[0], db().column("SELECT admin_token_hash FROM leagues")[0]);
}

TEST_P(SiteStoreTest, TheSameLapIsStoredOnce) {
  const auto league = new_league();
  const LapData lap = make_lap("Interlagos", "Formula V10", 72.345, 1.7e9 + 0.25);
  // post sends lap_document_text(lap), so the repeat below also carries identical document bytes.
  const InsertResult first = post(league, "ana", lap);
  EXPECT_TRUE(first.created);
  EXPECT_GT(first.id, 0);
  const InsertResult again = post(league, "ana", lap);
  EXPECT_FALSE(again.created);
  EXPECT_EQ(again.id, first.id);

  // Each part of the lap's identity on its own makes another lap.
  LapData other_time = lap;
  other_time.lap_time_s = 72.346;
  LapData other_moment = lap;
  other_moment.created_at += 0.001;
  LapData other_track = lap;
  other_track.track = "Interlagos GP";
  LapData other_car = lap;
  other_car.car = "Formula V12";
  std::set<std::int64_t> ids{first.id};
  for (const auto& [pilot, variant] :
       std::vector<std::pair<std::string, LapData>>{{"ana", other_time},
                                                    {"ana", other_moment},
                                                    {"ana", other_track},
                                                    {"ana", other_car},
                                                    {"bia", lap}}) {
    const InsertResult r = post(league, pilot, variant);
    EXPECT_TRUE(r.created) << pilot << " " << variant.track;
    EXPECT_TRUE(ids.insert(r.id).second);
  }
  // A change outside the identity (another document) is still the same lap.
  LapData more_samples = lap;
  // Duplicating the last sample changes only the sample list and so the document. The lap still
  // resolves to the first id.
  more_samples.samples.push_back(more_samples.samples.back());
  EXPECT_EQ(post(league, "ana", more_samples).id, first.id);
  // Ana has five laps: the original and four variants. Bia's lap and the repost with an extra
  // sample add none to her list.
  EXPECT_EQ(store().pilot_laps(league, "ana").size(), 5u);
}

TEST_P(SiteStoreTest, ALapWithoutAFiniteTimeIsRefused) {
  const auto league = new_league();
  // std::nan("") and ±HUGE_VAL (±infinity) cover every non-finite case, for both the lap time and
  // created_at. recent_laps then confirms that no refused post left a row.
  for (double bad : {std::nan(""), HUGE_VAL, -HUGE_VAL}) {
    EXPECT_THROW(post(league, "ana", make_lap("T", "C", bad, 1.7e9)), std::invalid_argument);
    EXPECT_THROW(post(league, "ana", make_lap("T", "C", 80.0, bad)), std::invalid_argument);
  }
  EXPECT_TRUE(store().recent_laps(league, 10).empty());
}

TEST_P(SiteStoreTest, ConcurrentPostsOfOneLapGiveOneRowAndOneId) {
  const auto league = new_league();
  // Two stores are two separate pools: the race is between connections, as between processes.
  const auto second = db().open();
  constexpr int THREADS = 8;
  constexpr int LAPS = 15;
  std::vector<std::vector<InsertResult>> results(THREADS);
  // The barrier releases all eight threads together, so their first inserts collide instead of
  // running one after another.
  std::barrier start(THREADS);
  std::vector<std::thread> threads;
  for (int t = 0; t < THREADS; ++t) {
    threads.emplace_back([&, t] {
      // Odd threads use the second store and even threads use the fixture's, so four threads race
      // on each pool.
      SiteStore& s = t % 2 ? *second : store();
      start.arrive_and_wait();
      for (int i = 0; i < LAPS; ++i) {
        // Every thread builds the same 15 laps in the same order, so results[t][i] describes lap i
        // for every t.
        const LapData lap = make_lap("Spa", "GT3", 130.0 + i, 1.7e9 + i);
        results[t].push_back(s.insert_lap(league, "ana", lap, lap_document_text(lap)));
      }
    });
  }
  for (auto& t : threads) t.join();
  // For each lap, all eight answers must carry one id, and exactly one may report created. A lost
  // race must return the winner's id, not a second row.
  for (int i = 0; i < LAPS; ++i) {
    int created = 0;
    for (int t = 0; t < THREADS; ++t) {
      created += results[t][i].created;
      EXPECT_EQ(results[t][i].id, results[0][i].id) << "lap " << i << " thread " << t;
    }
    EXPECT_EQ(created, 1) << "lap " << i;
  }
  EXPECT_EQ(store().pilot_laps(league, "ana").size(), static_cast<std::size_t>(LAPS));
  // COUNT is cast to TEXT because column reads raw bytes. One pilot row and one track_cars row
  // show that the parent rows were not duplicated by the race either.
  EXPECT_EQ(db().column("SELECT CAST(COUNT(*) AS TEXT) FROM pilots")[0], "1");
  EXPECT_EQ(db().column("SELECT CAST(COUNT(*) AS TEXT) FROM track_cars")[0], "1");
}

TEST_P(SiteStoreTest, DistinctLapsFromManyThreadsAreAllStored) {
  const auto league = new_league();
  constexpr int THREADS = 6;
  constexpr int LAPS = 20;
  std::vector<std::thread> threads;
  std::atomic<int> created{0};
  for (int t = 0; t < THREADS; ++t) {
    threads.emplace_back([&, t] {
      for (int i = 0; i < LAPS; ++i) {
        // Alternately slower and faster laps, so the best moves back and forth.
        const double time_s = i == LAPS / 2 ? 130.0 : 131.0 + (i % 2 ? i : LAPS - i);
        // The offset t * 1000 + i keeps every lap's created_at distinct. Each thread also posts as
        // its own pilot, "p" followed by its number.
        const LapData lap = make_lap("Spa", "GT3", time_s, 1.7e9 + t * 1000 + i);
        created += store()
                       .insert_lap(league, "p" + std::to_string(t), lap, lap_document_text(lap))
                       .created;
        // Readers run beside the writers.
        store().leaderboard(league, "Spa", "GT3");
      }
    });
  }
  for (auto& t : threads) t.join();
  // No two laps share an identity, so all 120 inserts must report created.
  EXPECT_EQ(created.load(), THREADS * LAPS);
  EXPECT_EQ(store().recent_laps(league, 1000).size(), static_cast<std::size_t>(THREADS * LAPS));
  const auto board = store().leaderboard(league, "Spa", "GT3");
  // The board holds one row per pilot: six rows, not 120.
  ASSERT_EQ(board.size(), static_cast<std::size_t>(THREADS));
  // One lap of each pilot, 130.0, is that pilot's fastest, however the writes interleaved.
  for (const auto& row : board) EXPECT_EQ(row.lap_time_s, 130.0) << row.pilot;
}

TEST_P(SiteStoreTest, TheDocumentComesBackByteForByte) {
  const auto league = new_league();
  // 3000 samples make a document large enough to show compression, and both names carry non-ASCII
  // UTF-8.
  LapData lap = make_lap("Nürburgring · Nordschleife", "Porsche 911 GT3 R", 412.733, 1.71e9, 3000);
  lap.events.push_back({EventKind::BRAKE_ON, 120.5, 3.25, 250.0, 0.0, 0.8});
  const std::string document = lap_document_text(lap);
  const InsertResult stored = store().insert_lap(league, "ana", lap, document);
  const auto back = store().lap_document(league, stored.id);
  ASSERT_TRUE(back);
  EXPECT_EQ(*back, document);
  EXPECT_EQ(parse_lap_document(*back).samples, lap.samples);

  // The store keeps what it was given, whatever its bytes (the text with raw UTF-8 and NUL).
  const LapData second = make_lap("T", "C", 90.0, 1.7e9);
  // The explicit length of 17 keeps every byte through the trailing 0xff. This includes the
  // embedded NUL, where a constructor taking only the pointer would stop.
  const std::string odd = std::string("{\"x\": \"ã\"}\0tail\xff", 17);
  const InsertResult odd_id = store().insert_lap(league, "ana", second, odd);
  EXPECT_EQ(store().lap_document(league, odd_id.id), odd);
  // Lap times of 90 and 91 make the second and third laps distinct rows. The empty document must
  // come back as an empty string, not as absent.
  const LapData third = make_lap("T", "C", 91.0, 1.7e9);
  const InsertResult empty_id = store().insert_lap(league, "ana", third, "");
  EXPECT_EQ(store().lap_document(league, empty_id.id), std::string());

  // Stored compressed, the size and sample count kept beside it.
  const auto sizes =
      db().column("SELECT CAST(document_bytes AS TEXT) FROM laps ORDER BY lap_time_s");
  ASSERT_EQ(sizes.size(), 3u);
  EXPECT_EQ(sizes[2], std::to_string(document.size()));
  const auto packed = db().column(
      "SELECT d.document FROM lap_documents d JOIN laps l ON l.id = d.lap_id "
      "WHERE l.sample_count = 3000");
  ASSERT_EQ(packed.size(), 1u);
  // The stored blob must be under a third of the text's length.
  EXPECT_LT(packed[0].size() * 3, document.size());

  const auto row = store().lap(league, stored.id);
  ASSERT_TRUE(row);
  EXPECT_EQ(row->sample_count, 3000);
  EXPECT_EQ(row->pilot, "ana");
  EXPECT_EQ(row->track, lap.track);
  EXPECT_EQ(row->car, lap.car);
  EXPECT_EQ(row->lap_time_s, lap.lap_time_s);
  EXPECT_EQ(row->created_at, lap.created_at);
  EXPECT_EQ(row->max_speed_kmh, lap.max_speed_kmh);
  // received_at is not part of the lap, so the check only requires a time after 1.7e9 seconds
  // since the epoch.
  EXPECT_GT(row->received_at, 1.7e9);

  EXPECT_FALSE(store().lap_document(league, stored.id + 1));
  EXPECT_FALSE(store().lap(league, stored.id + 1));
}

TEST_P(SiteStoreTest, UnknownLeagueCannotTakeLaps) {
  // 424242 names no league in this empty database, and posting to it must throw StoreError.
  EXPECT_THROW(post(424242, "ana", make_lap("T", "C", 80.0, 1.7e9)), StoreError);
}

}  // namespace

// The one instantiation of the suite, for the cases of every file of this folder.
INSTANTIATE_TEST_SUITE_P(Engines, SiteStoreTest,
                         ::testing::Values(Engine::sqlite, Engine::postgres),
                         [](const auto& info) { return engine_name(info.param); });

}  // namespace pistaro::site::testing
