#include "core/analysis/theoretical_best.h"

#include <gtest/gtest.h>

#include <algorithm>
#include <atomic>
#include <memory>
#include <numeric>
#include <random>
#include <set>
#include <vector>

#include "core/analysis/corner_recipe.h"

namespace pistaro {
namespace {

using testing::CornerRecipe;
using testing::recipe_lap;

// The base recipe with the given corners (by index) taken 20 km/h slower.
LapPtr slower_in(std::initializer_list<std::size_t> corners) {
  CornerRecipe recipe;
  for (std::size_t k : corners) recipe.corners[k].min_kmh -= 20.0;
  return std::make_shared<const LapData>(recipe_lap(recipe));
}

TEST(TheoreticalBest, LapsThatEachWinDifferentSectorsAddUpToTheSumOfThoseSectors) {
  // Every corner is driven at the base lap's pace by one lap or another, and the laps differ
  // nowhere else, so the best sectors together make the base lap, which none of them drove.
  const std::vector<LapPtr> laps = {slower_in({0, 1}), slower_in({2, 3, 4}), slower_in({0, 4}),
                                    slower_in({1, 2, 3})};
  const double base_s = recipe_lap(CornerRecipe{}).lap_time_s;
  const std::optional<TheoreticalBest> best = theoretical_best(laps);
  ASSERT_TRUE(best.has_value());
  ASSERT_EQ(best->sectors.size(), 5u);
  EXPECT_NEAR(best->theoretical_best_s, base_s, 1e-9);
  const double sum = std::accumulate(best->sectors.begin(), best->sectors.end(), 0.0,
                                     [](double s, const BestSector& b) { return s + b.best_s; });
  EXPECT_NEAR(sum, best->theoretical_best_s, 1e-9);

  // The fastest lap is the one slowed in its two quickest corners' least.
  std::size_t fastest = 0;
  for (std::size_t i = 1; i < laps.size(); ++i) {
    if (laps[i]->lap_time_s < laps[fastest]->lap_time_s) fastest = i;
  }
  EXPECT_EQ(best->fastest_index, fastest);
  EXPECT_DOUBLE_EQ(best->fastest_lap_s, laps[fastest]->lap_time_s);
  EXPECT_NEAR(best->gap_s, laps[fastest]->lap_time_s - base_s, 1e-9);
  EXPECT_GT(best->gap_s, 0.0);

  // Each sector's best comes from a lap that drove that corner at the base pace.
  const std::vector<std::set<std::size_t>> slowed = {{0, 1}, {2, 3, 4}, {0, 4}, {1, 2, 3}};
  double covered = 0.0;
  for (std::size_t k = 0; k < best->sectors.size(); ++k) {
    const BestSector& s = best->sectors[k];
    SCOPED_TRACE(s.span.name);
    EXPECT_EQ(s.span.name, "T" + std::to_string(k + 1));
    EXPECT_FALSE(slowed[s.lap_index].contains(k));
    if (k > 0) {
      EXPECT_DOUBLE_EQ(s.span.start_m, best->sectors[k - 1].span.end_m);
    }
    covered += s.span.end_m - s.span.start_m;
  }
  EXPECT_DOUBLE_EQ(best->sectors.front().span.start_m, 0.0);
  EXPECT_DOUBLE_EQ(best->sectors.back().span.end_m, 4000.0);
  EXPECT_NEAR(covered, 4000.0, 1e-9);
}

TEST(TheoreticalBest, SectorsCoverTheLapFromLineToLineWhereTheSamplesDoNot) {
  // Laps recorded from a few metres after the line to a few before it, their clocks and lap
  // times running from the line: the first and last sectors still carry those metres.
  const auto trimmed = [](std::initializer_list<std::size_t> corners, std::size_t front,
                          std::size_t back) {
    LapData lap = *slower_in(corners);
    lap.samples.erase(lap.samples.begin(), lap.samples.begin() + static_cast<long>(front));
    lap.samples.resize(lap.samples.size() - back);
    return std::make_shared<const LapData>(std::move(lap));
  };
  const std::vector<LapPtr> laps = {trimmed({0, 1}, 7, 3), trimmed({2, 3, 4}, 2, 9),
                                    trimmed({0, 4}, 15, 1), trimmed({1, 2, 3}, 4, 4)};
  const double base_s = recipe_lap(CornerRecipe{}).lap_time_s;
  const std::optional<TheoreticalBest> best = theoretical_best(laps);
  ASSERT_TRUE(best.has_value());
  ASSERT_EQ(best->sectors.size(), 5u);
  const double sum = std::accumulate(best->sectors.begin(), best->sectors.end(), 0.0,
                                     [](double s, const BestSector& b) { return s + b.best_s; });
  EXPECT_NEAR(sum, best->theoretical_best_s, 1e-9);
  EXPECT_NEAR(best->theoretical_best_s, base_s, 1e-9);
  EXPECT_NEAR(best->gap_s, best->fastest_lap_s - best->theoretical_best_s, 1e-9);
  EXPECT_DOUBLE_EQ(best->sectors.front().span.start_m, 0.0);

  // The fastest lap alone: its sectors add up to its lap time.
  const std::optional<TheoreticalBest> alone = theoretical_best({laps[best->fastest_index]});
  ASSERT_TRUE(alone.has_value());
  double own = 0.0;
  for (const BestSector& s : alone->sectors) own += s.best_s;
  EXPECT_NEAR(own, laps[best->fastest_index]->lap_time_s, 1e-9);
  EXPECT_NEAR(alone->gap_s, 0.0, 1e-9);
}

TEST(TheoreticalBest, ALapWhoseClockStartsLateIsTimedFromItsFirstSample) {
  // A lap whose clock reads 10 s at its first sample: its first and last sectors are timed by its
  // own clock, so its slower T5 never passes for a quicker last sector than the base lap's.
  const LapPtr base = slower_in({});
  LapData late = *slower_in({4});
  for (Sample& x : late.samples) x.time_s += 10.0;
  const std::optional<TheoreticalBest> best =
      theoretical_best({base, std::make_shared<const LapData>(std::move(late))});
  ASSERT_TRUE(best.has_value());
  ASSERT_EQ(best->sectors.size(), 5u);
  for (const BestSector& s : best->sectors) EXPECT_EQ(s.lap_index, 0u) << s.span.name;
  EXPECT_NEAR(best->theoretical_best_s, base->lap_time_s, 1e-9);
}

TEST(TheoreticalBest, OneLapIsItsOwnBestAndNoLapIsNone) {
  const LapPtr lap = slower_in({});
  const std::optional<TheoreticalBest> best = theoretical_best({lap});
  ASSERT_TRUE(best.has_value());
  EXPECT_NEAR(best->theoretical_best_s, lap->lap_time_s, 1e-9);
  EXPECT_NEAR(best->gap_s, 0.0, 1e-9);
  EXPECT_FALSE(theoretical_best({}).has_value());
  EXPECT_FALSE(theoretical_best({std::make_shared<const LapData>()}).has_value());
}

TEST(TheoreticalBest, FewCornersGiveTenEqualMiniSectors) {
  CornerRecipe recipe;
  recipe.corners.resize(3);
  const std::vector<SectorSpan> sectors = lap_sectors(LapTrace(recipe_lap(recipe)));
  ASSERT_EQ(sectors.size(), 10u);
  for (std::size_t k = 0; k < sectors.size(); ++k) {
    EXPECT_EQ(sectors[k].name, "S" + std::to_string(k + 1));
    EXPECT_NEAR(sectors[k].start_m, 400.0 * k, 1e-9);
    EXPECT_NEAR(sectors[k].end_m, 400.0 * (k + 1), 1e-9);
  }
}

TEST(TheoreticalBest, SectorTimesOfLapsThatStopShort) {
  // 250 km/h all along: a metre takes 3.6 / 250 s.
  CornerRecipe recipe;
  recipe.corners.clear();
  recipe.length_m = 1000.0;
  const LapTrace full(recipe_lap(recipe));
  recipe.length_m = 990.0;
  const LapTrace short_by_10(recipe_lap(recipe));
  recipe.length_m = 950.0;
  const LapTrace short_by_50(recipe_lap(recipe));
  const double per_m = 3.6 / 250.0;
  struct Case {
    const LapTrace* lap;
    double start, end;
    std::optional<double> expected;
  };
  for (const Case& c :
       {Case{&full, 100.0, 350.5, 250.5 * per_m}, Case{&full, 0.0, 1000.0, 1000.0 * per_m},
        Case{&short_by_10, 900.0, 1000.0, 100.0 * per_m},
        Case{&short_by_50, 900.0, 1000.0, std::nullopt},
        Case{&short_by_50, 100.0, 900.0, 800.0 * per_m}}) {
    SCOPED_TRACE(std::to_string(c.start) + ".." + std::to_string(c.end));
    const std::optional<double> t = sector_time(*c.lap, c.start, c.end);
    ASSERT_EQ(t.has_value(), c.expected.has_value());
    if (t) {
      EXPECT_NEAR(*t, *c.expected, 1e-9);
    }
  }
}

// Laps read one at a time give the answer of the laps held together, whatever order the listing
// gives their times in, with laps that cannot be read or listed without a time, and with equal
// times; and no more laps are held at once than the fastest and one per worker.
TEST(TheoreticalBest, LapsReadOneAtATimeGiveTheSameAnswerInBoundedMemory) {
  std::vector<LapPtr> laps;
  for (int copy = 0; copy < 6; ++copy) {
    for (const auto& slowed :
         std::vector<std::vector<std::size_t>>{{0, 1}, {2, 3, 4}, {0, 4}, {1, 2, 3}, {1}, {3, 4}}) {
      CornerRecipe recipe;
      for (std::size_t k : slowed) recipe.corners[k].min_kmh -= 20.0 - copy;
      laps.push_back(std::make_shared<const LapData>(recipe_lap(recipe)));
    }
  }
  laps.push_back(laps[7]);  // the same lap twice: equal times go to the first
  laps.push_back(std::make_shared<const LapData>());
  const std::optional<TheoreticalBest> held = theoretical_best(laps);
  ASSERT_TRUE(held.has_value());

  struct Case {
    const char* name;
    unsigned workers;
    std::vector<std::size_t> unlisted;    // listed without a time
    std::vector<std::size_t> unreadable;  // null when read
  };
  const std::vector<Case> cases = {
      {"listed as held", 1, {}, {}},
      {"four workers", 4, {}, {}},
      {"some listed without a time", 3, {0, 5, 13, laps.size() - 1}, {}},
      {"the fastest listed without a time", 2, {held->fastest_index}, {}},
      {"some that cannot be read", 4, {2}, {4, 9, laps.size() - 2}},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    std::vector<double> listed_s;
    for (const LapPtr& lap : laps) listed_s.push_back(lap->lap_time_s);
    for (std::size_t i : c.unlisted) listed_s[i] = 0.0;
    std::vector<LapPtr> expected_laps = laps;
    for (std::size_t i : c.unreadable) expected_laps[i] = nullptr;
    const std::optional<TheoreticalBest> expected = theoretical_best(expected_laps);
    ASSERT_TRUE(expected.has_value());

    std::atomic<int> alive{0}, most_alive{0}, reads{0};
    const LapSupplier supply = [&](std::size_t i) -> LapPtr {
      ++reads;
      if (std::find(c.unreadable.begin(), c.unreadable.end(), i) != c.unreadable.end()) {
        return nullptr;
      }
      const int now = ++alive;
      int most = most_alive.load();
      while (now > most && !most_alive.compare_exchange_weak(most, now)) {
      }
      // A copy of its own, counted until it is let go.
      return LapPtr(new LapData(*laps[i]), [&](const LapData* lap) {
        --alive;
        delete lap;
      });
    };
    const std::optional<TheoreticalBest> streamed = theoretical_best(supply, listed_s, c.workers);
    ASSERT_TRUE(streamed.has_value());
    EXPECT_EQ(streamed->fastest_index, expected->fastest_index);
    EXPECT_EQ(streamed->fastest_lap_s, expected->fastest_lap_s);
    EXPECT_EQ(streamed->theoretical_best_s, expected->theoretical_best_s);
    EXPECT_EQ(streamed->gap_s, expected->gap_s);
    ASSERT_EQ(streamed->sectors.size(), expected->sectors.size());
    for (std::size_t k = 0; k < expected->sectors.size(); ++k) {
      EXPECT_EQ(streamed->sectors[k].span.name, expected->sectors[k].span.name);
      EXPECT_EQ(streamed->sectors[k].best_s, expected->sectors[k].best_s) << k;
      EXPECT_EQ(streamed->sectors[k].lap_index, expected->sectors[k].lap_index) << k;
    }
    EXPECT_EQ(alive.load(), 0);
    EXPECT_LE(most_alive.load(), static_cast<int>(c.workers) + 1);
    // Most laps are read once: the fastest is found from the listed times.
    EXPECT_LE(reads.load(), static_cast<int>(laps.size() + c.unlisted.size() + 1));
  }
}

}  // namespace
}  // namespace pistaro
