// What the league's pages read: leaderboards, recent laps, pilots, profiles, track·car lists,
// and what deletes leave of them.
#include <gtest/gtest.h>

#include <thread>

#include "site/store/store_fixture.h"

namespace pistaro::site::testing {
namespace {

std::vector<std::string> pilots_of(const std::vector<LapRow>& laps) {
  std::vector<std::string> out;
  for (const auto& lap : laps) out.push_back(lap.pilot);
  return out;
}

std::vector<double> times_of(const std::vector<LapRow>& laps) {
  std::vector<double> out;
  for (const auto& lap : laps) out.push_back(lap.lap_time_s);
  return out;
}

using Strings = std::vector<std::string>;
using Times = std::vector<double>;

TEST_P(SiteStoreTest, LeaderboardHoldsEachPilotsBestFastestFirst) {
  const auto league = new_league();
  struct Posted {
    const char* pilot;
    double lap_time_s;
    double created_at;
  };
  for (const Posted& p : std::vector<Posted>{{"ana", 81.2, 10},
                                             {"ana", 80.1, 11},
                                             {"ana", 83.0, 12},
                                             {"bia", 79.9, 13},
                                             {"bia", 80.5, 14},
                                             {"caio", 80.1, 9},
                                             {"davi", 95.0, 15}}) {
    post(league, p.pilot, make_lap("Interlagos", "GT3", p.lap_time_s, 1.7e9 + p.created_at));
  }
  // Faster laps elsewhere never enter this board.
  post(league, "davi", make_lap("Interlagos", "GT4", 60.0, 1.7e9));
  post(league, "davi", make_lap("Spa", "GT3", 61.0, 1.7e9));
  const auto board = store().leaderboard(league, "Interlagos", "GT3");
  EXPECT_EQ(pilots_of(board), (Strings{"bia", "caio", "ana", "davi"}));
  EXPECT_EQ(times_of(board), (Times{79.9, 80.1, 80.1, 95.0}));
  // caio's 80.1 came first, so caio stands before ana.
  EXPECT_LT(board[1].created_at, board[2].created_at);
  for (const auto& row : board) {
    EXPECT_EQ(row.track, "Interlagos");
    EXPECT_EQ(row.car, "GT3");
    EXPECT_EQ(row.sample_count, 3);
  }
  EXPECT_TRUE(store().leaderboard(league, "Interlagos", "GT5").empty());
  EXPECT_TRUE(store().leaderboard(league, "InterlagosGT3", "").empty());
}

TEST_P(SiteStoreTest, LeaderboardKeepsThePilotsEarlierLapOfTwoEqualBests) {
  const auto league = new_league();
  const auto later = post(league, "ana", make_lap("T", "C", 80.0, 1.7e9 + 50));
  const auto earlier = post(league, "ana", make_lap("T", "C", 80.0, 1.7e9 + 5));
  post(league, "ana", make_lap("T", "C", 80.5, 1.7e9 + 1));
  const auto board = store().leaderboard(league, "T", "C");
  ASSERT_EQ(board.size(), 1u);
  EXPECT_EQ(board[0].id, earlier.id);
  EXPECT_NE(board[0].id, later.id);
}

TEST_P(SiteStoreTest, RecentLapsAreTheLatestReceivedFirst) {
  const auto league = new_league();
  std::vector<std::int64_t> ids;
  // Posted in an order unlike their own creation times: received_at decides.
  for (double created : {50.0, 10.0, 40.0, 20.0, 30.0}) {
    ids.push_back(post(league, "ana", make_lap("T", "C", 80.0 + created, 1.7e9 + created)).id);
    std::this_thread::sleep_for(std::chrono::milliseconds(2));
  }
  const auto recent = store().recent_laps(league, 3);
  ASSERT_EQ(recent.size(), 3u);
  EXPECT_EQ(recent[0].id, ids[4]);
  EXPECT_EQ(recent[1].id, ids[3]);
  EXPECT_EQ(recent[2].id, ids[2]);
  EXPECT_GE(recent[0].received_at, recent[1].received_at);
  EXPECT_EQ(store().recent_laps(league, 100).size(), 5u);
  EXPECT_TRUE(store().recent_laps(league, 0).empty());
}

TEST_P(SiteStoreTest, PilotsAreListedByNameWithTheirCountsAndLatestLap) {
  const auto league = new_league();
  post(league, "zeca", make_lap("T", "C", 80.0, 1.7e9));
  post(league, "Ana", make_lap("T", "C", 81.0, 1.7e9));
  post(league, "ana", make_lap("T", "C", 82.0, 1.7e9));
  post(league, "ana", make_lap("U", "C", 83.0, 1.7e9));
  const auto last = post(league, "ana", make_lap("U", "D", 84.0, 1.7e9));
  const auto pilots = store().pilots(league);
  ASSERT_EQ(pilots.size(), 3u);
  // Byte order, the same on both engines whatever their collation.
  EXPECT_EQ(pilots[0].name, "Ana");
  EXPECT_EQ(pilots[1].name, "ana");
  EXPECT_EQ(pilots[2].name, "zeca");
  EXPECT_EQ(pilots[0].lap_count, 1);
  EXPECT_EQ(pilots[1].lap_count, 3);
  EXPECT_EQ(pilots[1].last_lap_at, store().lap(league, last.id)->received_at);
}

TEST_P(SiteStoreTest, PilotLapsAreByTrackCarAndCreation) {
  const auto league = new_league();
  post(league, "ana", make_lap("Spa", "GT3", 140.0, 1.7e9 + 3));
  post(league, "ana", make_lap("Imola", "GT3", 100.0, 1.7e9 + 9));
  post(league, "ana", make_lap("Spa", "GT3", 139.0, 1.7e9 + 1));
  post(league, "ana", make_lap("Spa", "F1", 110.0, 1.7e9 + 5));
  post(league, "bia", make_lap("Spa", "GT3", 120.0, 1.7e9));
  const auto laps = store().pilot_laps(league, "ana");
  ASSERT_EQ(laps.size(), 4u);
  EXPECT_EQ(times_of(laps), (Times{100.0, 110.0, 139.0, 140.0}));
  EXPECT_EQ(laps[0].track, "Imola");
  EXPECT_EQ(laps[1].car, "F1");
  for (const auto& lap : laps) EXPECT_EQ(lap.pilot, "ana");
  EXPECT_TRUE(store().pilot_laps(league, "ninguém").empty());
}

TEST_P(SiteStoreTest, TrackCarsCountLapsAndPilotsAndKnowTheirBest) {
  const auto league = new_league();
  post(league, "ana", make_lap("Spa", "GT3", 140.0, 1.7e9));
  post(league, "ana", make_lap("Spa", "GT3", 138.0, 1.7e9 + 1));
  const auto best = post(league, "bia", make_lap("Spa", "GT3", 137.5, 1.7e9 + 2));
  post(league, "bia", make_lap("Imola", "GT3", 101.0, 1.7e9 + 3));
  const auto all = store().track_cars(league);
  ASSERT_EQ(all.size(), 2u);
  EXPECT_EQ(all[0].track, "Imola");
  EXPECT_EQ(all[0].lap_count, 1);
  EXPECT_EQ(all[0].pilot_count, 1);
  EXPECT_EQ(all[1].track, "Spa");
  EXPECT_EQ(all[1].car, "GT3");
  EXPECT_EQ(all[1].lap_count, 3);
  EXPECT_EQ(all[1].pilot_count, 2);
  ASSERT_TRUE(all[1].best);
  EXPECT_EQ(all[1].best->id, best.id);
  EXPECT_EQ(all[1].best->pilot, "bia");
}

TEST_P(SiteStoreTest, TrackCarLapsAreFastestFirstAndMayBeOnePilots) {
  const auto league = new_league();
  for (int i = 0; i < 6; ++i) {
    post(league, i % 2 ? "ana" : "bia", make_lap("Spa", "GT3", 140.0 - i, 1.7e9 + i));
  }
  post(league, "ana", make_lap("Spa", "GT4", 100.0, 1.7e9));
  EXPECT_EQ(times_of(store().track_car_laps(league, "Spa", "GT3", std::nullopt, 4)),
            (Times{135.0, 136.0, 137.0, 138.0}));
  const auto ana = store().track_car_laps(league, "Spa", "GT3", std::string("ana"), 10);
  EXPECT_EQ(times_of(ana), (Times{135.0, 137.0, 139.0}));
  EXPECT_TRUE(store().track_car_laps(league, "Spa", "GT3", std::string("caio"), 10).empty());
  EXPECT_TRUE(store().track_car_laps(league, "Spa", "GT5", std::nullopt, 10).empty());
  EXPECT_TRUE(store().track_car_laps(league, "Spa", "GT3", std::nullopt, 0).empty());
}

TEST_P(SiteStoreTest, DeletedLapsAndPilotsLeaveEveryList) {
  const auto league = new_league();
  const auto fast = post(league, "ana", make_lap("Spa", "GT3", 130.0, 1.7e9));
  const auto slow = post(league, "ana", make_lap("Spa", "GT3", 135.0, 1.7e9 + 1));
  post(league, "bia", make_lap("Spa", "GT3", 132.0, 1.7e9 + 2));
  post(league, "bia", make_lap("Imola", "GT3", 100.0, 1.7e9 + 3));

  EXPECT_TRUE(store().delete_lap(league, fast.id));
  EXPECT_FALSE(store().delete_lap(league, fast.id));
  EXPECT_FALSE(store().lap(league, fast.id));
  EXPECT_FALSE(store().lap_document(league, fast.id));
  auto board = store().leaderboard(league, "Spa", "GT3");
  ASSERT_EQ(board.size(), 2u);
  EXPECT_EQ(board[0].pilot, "bia");
  EXPECT_EQ(board[1].id, slow.id);
  EXPECT_EQ(db().column("SELECT CAST(COUNT(*) AS TEXT) FROM lap_documents")[0], "3");

  EXPECT_EQ(store().delete_pilot(league, "bia"), 2);
  EXPECT_EQ(store().delete_pilot(league, "bia"), 0);
  EXPECT_EQ(store().delete_pilot(league, "ninguém"), 0);
  ASSERT_EQ(store().pilots(league).size(), 1u);
  EXPECT_EQ(store().pilots(league)[0].name, "ana");
  EXPECT_EQ(pilots_of(store().leaderboard(league, "Spa", "GT3")), (Strings{"ana"}));
  EXPECT_EQ(store().track_cars(league).size(), 1u);
  EXPECT_EQ(store().recent_laps(league, 10).size(), 1u);
  EXPECT_EQ(db().column("SELECT CAST(COUNT(*) AS TEXT) FROM lap_documents")[0], "1");
  // The pilot's name is gone from the database, not only from the lists.
  EXPECT_EQ(db().column("SELECT name FROM pilots"), (Strings{"ana"}));

  // A deleted lap may be posted again, as a new lap.
  const auto again = post(league, "ana", make_lap("Spa", "GT3", 130.0, 1.7e9));
  EXPECT_TRUE(again.created);
  EXPECT_NE(again.id, fast.id);
  const auto back = post(league, "bia", make_lap("Imola", "GT3", 100.0, 1.7e9 + 3));
  EXPECT_TRUE(back.created);
  EXPECT_EQ(store().pilots(league).size(), 2u);
}

}  // namespace
}  // namespace pistaro::site::testing
