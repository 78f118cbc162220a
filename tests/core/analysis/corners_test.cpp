#include "core/analysis/corners.h"

#include <gtest/gtest.h>

#include <cmath>
#include <string>
#include <vector>

#include "core/analysis/corner_recipe.h"
#include "core/analysis/lap_compare.h"
#include "web/synthetic_laps.h"

namespace pistaro {
namespace {

using testing::CornerRecipe;
using testing::recipe_lap;
using testing::RecipeCorner;

// The interpolated point where the brake passes 10 % between the sample before braking (0) and
// the first braking sample (1), one step before the recipe's braking point.
double braking_point(const RecipeCorner& c, double step_m) {
  return c.brake_at_m - step_m + 0.1 * step_m;
}

TEST(Corners, FoundWhereTheRecipeBrakesNamedInTrackOrder) {
  const CornerRecipe recipe;
  const std::vector<Corner> corners = find_corners(recipe_lap(recipe));
  ASSERT_EQ(corners.size(), recipe.corners.size());
  for (std::size_t k = 0; k < corners.size(); ++k) {
    const RecipeCorner& c = recipe.corners[k];
    SCOPED_TRACE(k);
    EXPECT_EQ(corners[k].name, "T" + std::to_string(k + 1));
    EXPECT_NEAR(corners[k].start_m, braking_point(c, 1.0), 1e-9);
    EXPECT_DOUBLE_EQ(corners[k].apex_m, c.brake_at_m + c.brake_len_m);
    EXPECT_NEAR(corners[k].entry_speed_kmh, recipe.top_kmh, 1e-9);
    EXPECT_DOUBLE_EQ(corners[k].min_speed_kmh, c.min_kmh);
    // The exit mirrors the entry about the apex: with equal braking and exit stretches the car is
    // back at top speed there.
    EXPECT_NEAR(corners[k].end_m, corners[k].apex_m + (corners[k].apex_m - corners[k].start_m),
                1e-9);
    EXPECT_NEAR(corners[k].exit_speed_kmh, recipe.top_kmh, 1e-9);
    if (k > 0) {
      EXPECT_LE(corners[k - 1].end_m, corners[k].start_m);
    }
  }
}

TEST(Corners, WhatIsNoCornerAndWhatIsOne) {
  struct Case {
    const char* name;
    std::vector<RecipeCorner> corners;
    std::vector<std::pair<double, double>> blips;
    std::vector<double> starts;  // the recipe's braking points of the corners expected
  };
  const std::vector<Case> cases = {
      {"a straight", {}, {}, {}},
      {"brake blips that do not slow the car", {}, {{500.0, 2.0}, {1200.0, 30.0}}, {}},
      {"a lift without braking",
       {{.brake_at_m = 800.0, .min_kmh = 200.0, .braked = false}},
       {},
       {}},
      {"a blip before a corner stays out of it", {{1000.0, 90.0}}, {{400.0, 1.5}}, {1000.0}},
      // Braking, a short release, braking again: one corner from the first braking point.
      {"zones that run into each other",
       {{1000.0, 150.0, 60.0, 10.0}, {1080.0, 90.0}},
       {},
       {1000.0}},
      {"zones apart are two corners", {{1000.0, 150.0}, {1400.0, 90.0}}, {}, {1000.0, 1400.0}},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    CornerRecipe recipe;
    recipe.corners = c.corners;
    recipe.brake_blips = c.blips;
    const std::vector<Corner> corners = find_corners(recipe_lap(recipe));
    ASSERT_EQ(corners.size(), c.starts.size());
    for (std::size_t k = 0; k < corners.size(); ++k) {
      EXPECT_NEAR(corners[k].start_m, braking_point({.brake_at_m = c.starts[k]}, 1.0), 1e-9);
    }
  }
}

TEST(Corners, SameCornersWhateverTheSampleRate) {
  CornerRecipe dense;
  CornerRecipe sparse;
  sparse.step_m = 3.7;
  const std::vector<Corner> a = find_corners(recipe_lap(dense));
  const std::vector<Corner> b = find_corners(recipe_lap(sparse));
  ASSERT_EQ(a.size(), b.size());
  for (std::size_t k = 0; k < a.size(); ++k) {
    EXPECT_EQ(a[k].name, b[k].name);
    EXPECT_NEAR(a[k].start_m, b[k].start_m, 3.7);
    EXPECT_NEAR(a[k].apex_m, b[k].apex_m, 3.7);
    EXPECT_NEAR(a[k].min_speed_kmh, b[k].min_speed_kmh, 10.0);
  }
}

TEST(Corners, StableAcrossLapsOfOneTrackAndCar) {
  // Smooth laps as the panel's fixtures drive them: pedals that follow the speed, brake blips of
  // the detector's kind where the speed only eases, other paces and sample rates.
  struct Case {
    double pace;
    int samples;
  };
  for (const Case& c : {Case{1.0, 3000}, Case{1.012, 3000}, Case{0.99, 1200}, Case{1.03, 600}}) {
    SCOPED_TRACE(std::to_string(c.pace) + " " + std::to_string(c.samples));
    testing::SyntheticLapRecipe recipe;
    recipe.pace = c.pace;
    recipe.sample_count = c.samples;
    const std::vector<Corner> corners = find_corners(testing::synthetic_lap(recipe));
    ASSERT_EQ(corners.size(), recipe.corners.size());
    for (std::size_t k = 0; k < corners.size(); ++k) {
      EXPECT_NEAR(corners[k].apex_m, recipe.corners[k].first * recipe.length_m, 8.0) << k;
      EXPECT_NEAR(corners[k].min_speed_kmh, recipe.corners[k].second / c.pace, 1.0) << k;
    }
  }
}

TEST(CornerComparison, BrakingFourteenMetresLaterIntoT3ShowsPlusFourteen) {
  const CornerRecipe base;
  CornerRecipe later = base;
  later.corners[2].brake_at_m += 14.0;
  const std::vector<CornerComparison> rows = compare_corners(recipe_lap(base), recipe_lap(later));
  ASSERT_EQ(rows.size(), base.corners.size());
  for (std::size_t k = 0; k < rows.size(); ++k) {
    SCOPED_TRACE(rows[k].corner.name);
    const double moved = k == 2 ? 14.0 : 0.0;
    ASSERT_TRUE(rows[k].brake_point_diff_m.has_value());
    EXPECT_NEAR(*rows[k].brake_point_diff_m, moved, 1e-9);
    // The whole corner moved, so b is back on the throttle 14 m later too.
    ASSERT_TRUE(rows[k].throttle_on_diff_m.has_value());
    EXPECT_NEAR(*rows[k].throttle_on_diff_m, moved, 1e-9);
    EXPECT_NEAR(rows[k].min_speed_diff_kmh, 0.0, 1e-9);
  }
  EXPECT_EQ(rows[2].corner.name, "T3");
  // Braking later carries more speed into the corner's first metres.
  EXPECT_LT(rows[2].time_delta_s, 0.0);
}

TEST(CornerComparison, LapSlowerOnlyInT2LosesItsTimeInT2sRow) {
  const CornerRecipe base;
  CornerRecipe slow = base;
  slow.corners[1].min_kmh -= 25.0;
  const LapData a = recipe_lap(base);
  const LapData b = recipe_lap(slow);
  const std::vector<CornerComparison> rows = compare_corners(a, b);
  ASSERT_EQ(rows.size(), 5u);
  const double lost = b.lap_time_s - a.lap_time_s;
  ASSERT_GT(lost, 0.1);
  for (const CornerComparison& row : rows) {
    SCOPED_TRACE(row.corner.name);
    if (row.corner.name == "T2") {
      EXPECT_NEAR(row.time_delta_s, lost, 1e-9);
      EXPECT_NEAR(row.min_speed_diff_kmh, -25.0, 1e-9);
      EXPECT_NEAR(*row.brake_point_diff_m, 0.0, 1e-9);
    } else {
      EXPECT_NEAR(row.time_delta_s, 0.0, 1e-9);
      EXPECT_NEAR(row.min_speed_diff_kmh, 0.0, 1e-9);
    }
    EXPECT_NEAR(row.exit_speed_diff_kmh, 0.0, 1e-9);
  }
}

TEST(CornerComparison, NoBrakingPointWhenOneLapOnlyLifts) {
  const CornerRecipe base;
  CornerRecipe lifted = base;
  lifted.corners[3].braked = false;
  for (const auto& [a, b] : {std::pair{base, lifted}, std::pair{lifted, base}}) {
    const std::vector<CornerComparison> rows = compare_corners(recipe_lap(a), recipe_lap(b));
    for (const CornerComparison& row : rows) {
      SCOPED_TRACE(row.corner.name);
      // Lap a's corners make the rows: a lap a that only lifts has no T4 of its own there.
      const bool lifted_corner = std::abs(row.corner.apex_m - 2400.0) < 1.0;
      EXPECT_EQ(row.brake_point_diff_m.has_value(), !lifted_corner);
    }
    EXPECT_EQ(rows.size(), a.corners[3].braked ? 5u : 4u);
  }
}

TEST(CornerComparison, EmptyForLapsWithoutSamples) {
  EXPECT_TRUE(compare_corners(LapData{}, recipe_lap(CornerRecipe{})).empty());
  EXPECT_TRUE(find_corners(LapData{}).empty());
}

TEST(LapCompare, CarriesGearRpmAndSteering) {
  CornerRecipe recipe;
  auto a = std::make_shared<const LapData>(recipe_lap(recipe));
  recipe.top_kmh = 240.0;
  auto b = std::make_shared<const LapData>(recipe_lap(recipe));
  const LapComparison cmp = compare_laps(a, b);
  const std::size_t n = cmp.distance_m.size();
  ASSERT_GT(n, 100u);
  for (const auto* column :
       {&cmp.a_gear, &cmp.a_rpm, &cmp.a_steering, &cmp.b_gear, &cmp.b_rpm, &cmp.b_steering}) {
    EXPECT_EQ(column->size(), n);
  }
  // Gears are never read between two gears; rpm is interpolated like the other channels.
  for (std::size_t i = 0; i < n; ++i) {
    ASSERT_EQ(cmp.a_gear[i], std::round(cmp.a_gear[i])) << i;
    ASSERT_EQ(cmp.b_gear[i], std::round(cmp.b_gear[i])) << i;
  }
  EXPECT_DOUBLE_EQ(cmp.a_gear[0], 7.0);
  EXPECT_DOUBLE_EQ(cmp.b_gear[0], 7.0);
  EXPECT_DOUBLE_EQ(cmp.a_rpm[0], 7500.0);
  EXPECT_DOUBLE_EQ(cmp.b_rpm[0], 7400.0);
  // At the T1 apex (400 m) both laps are at 80 km/h in third gear, turning in.
  const auto apex = static_cast<std::size_t>(std::lround(400.0 - cmp.distance_m[0]));
  EXPECT_DOUBLE_EQ(cmp.a_gear[apex], 3.0);
  EXPECT_DOUBLE_EQ(cmp.a_steering[apex], 0.4);
  EXPECT_DOUBLE_EQ(cmp.b_steering[0], 0.0);
}

}  // namespace
}  // namespace pistaro
