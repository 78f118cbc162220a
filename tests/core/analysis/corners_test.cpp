#include "core/analysis/corners.h"

#include <gtest/gtest.h>

#include <cmath>
#include <map>
#include <memory>
#include <string>
#include <utility>
#include <vector>

#include "core/analysis/corner_recipe.h"
#include "core/analysis/demo_reference.h"
#include "core/analysis/lap_compare.h"
#include "web/synthetic_laps.h"

namespace pistaro {
namespace {

using testing::CornerRecipe;
using testing::recipe_lap;
using testing::RecipeCorner;
using testing::RecipeSpin;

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

TEST(Corners, ALiftWithoutBrakingIsACornerFromTheLift) {
  CornerRecipe recipe;
  recipe.corners = {{1000.0, 90.0},
                    {.brake_at_m = 2000.0, .min_kmh = 180.0, .brake_len_m = 150.0, .braked = false},
                    {3000.0, 100.0}};
  const std::vector<Corner> corners = find_corners(recipe_lap(recipe));
  ASSERT_EQ(corners.size(), 3u);
  EXPECT_TRUE(corners[0].brake_m.has_value());
  EXPECT_FALSE(corners[1].brake_m.has_value());
  // The throttle falls from 1 to 0 over the metre before the lift; a lift is below 35 %.
  EXPECT_NEAR(corners[1].start_m, 2000.0 - 1.0 + 0.65, 1e-9);
  EXPECT_DOUBLE_EQ(corners[1].apex_m, 2150.0);
  EXPECT_DOUBLE_EQ(corners[1].min_speed_kmh, 180.0);
  EXPECT_EQ(corners[1].name, "T2");
  EXPECT_TRUE(find_incidents(LapTrace(recipe_lap(recipe))).empty());
}

TEST(Corners, ASpinIsAnIncidentNotACorner) {
  struct Case {
    const char* name;
    RecipeSpin spin;
    IncidentKind kind;
  };
  for (const Case& c :
       {Case{"a spin that all but stops the car", {.at_m = 1900.0}, IncidentKind::SPIN},
        Case{"a spin caught with the brake",
             {.at_m = 1900.0, .brake_after_m = 30.0},
             IncidentKind::SPIN},
        // Never faster than a lift, but down to a crawl without the brake: no corner is that.
        Case{"a slow spin",
             {.at_m = 1750.0, .min_kmh = 40.0, .drop_len_m = 300.0, .recover_len_m = 200.0},
             IncidentKind::SPIN},
        Case{"an off that costs 60 km/h",
             {.at_m = 1900.0, .min_kmh = 190.0, .drop_len_m = 20.0},
             IncidentKind::OFF}}) {
    SCOPED_TRACE(c.name);
    CornerRecipe recipe;
    recipe.spins = {c.spin};
    const LapTrace lap(recipe_lap(recipe));
    const std::vector<Corner> corners = find_corners(lap);
    ASSERT_EQ(corners.size(), recipe.corners.size());
    for (std::size_t k = 0; k < corners.size(); ++k) {
      EXPECT_NEAR(corners[k].start_m, braking_point(recipe.corners[k], 1.0), 1e-9) << k;
    }
    const std::vector<Incident> incidents = find_incidents(lap);
    ASSERT_EQ(incidents.size(), 1u);
    EXPECT_EQ(incidents[0].kind, c.kind);
    EXPECT_NEAR(incidents[0].start_m, c.spin.at_m, 6.0);
    EXPECT_NEAR(incidents[0].speed_before_kmh, recipe.top_kmh, 1.0);
    EXPECT_DOUBLE_EQ(incidents[0].end_m, c.spin.at_m + c.spin.drop_len_m);
    EXPECT_DOUBLE_EQ(incidents[0].min_speed_kmh, c.spin.min_kmh);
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
  const std::vector<CornerComparison> rows =
      compare_corners(recipe_lap(base), recipe_lap(later)).corners;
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
  // The recipe moves the whole corner, so over the stretch both laps' T3 cover neither gains:
  // what b gains by braking later it gives back by being back up to speed later.
  EXPECT_NEAR(rows[2].time_delta_s, 0.0, 1e-9);
}

TEST(CornerComparison, LapSlowerOnlyInT2LosesItsTimeInT2sRow) {
  const CornerRecipe base;
  CornerRecipe slow = base;
  slow.corners[1].min_kmh -= 25.0;
  const LapData a = recipe_lap(base);
  const LapData b = recipe_lap(slow);
  const std::vector<CornerComparison> rows = compare_corners(a, b).corners;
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
    const std::vector<CornerComparison> rows =
        compare_corners(recipe_lap(a), recipe_lap(b)).corners;
    // Both laps make the corners: the lifted T4 is a corner either way round.
    ASSERT_EQ(rows.size(), 5u);
    for (const CornerComparison& row : rows) {
      SCOPED_TRACE(row.corner.name);
      const bool lifted_corner = std::abs(row.corner.apex_m - 2400.0) < 1.0;
      EXPECT_EQ(row.brake_point_diff_m.has_value(), !lifted_corner);
      if (row.brake_point_diff_m) {
        EXPECT_NEAR(*row.brake_point_diff_m, 0.0, 1e-9);
      }
    }
    EXPECT_EQ(rows[3].corner.name, "T4");
  }
}

// Laps of one track and car, each unlike the base in one way a real session gives.
struct NamedLap {
  const char* name;
  LapData lap;
};

std::vector<NamedLap> session_laps() {
  const CornerRecipe base;
  std::vector<NamedLap> laps;
  laps.push_back({"base", recipe_lap(base)});
  CornerRecipe r = base;
  r.corners[1].min_kmh -= 25.0;
  laps.push_back({"slower T2", recipe_lap(r)});
  r = base;
  r.corners[2].brake_at_m += 14.0;
  laps.push_back({"later into T3", recipe_lap(r)});
  // A bad exit: the time goes on the straight after the corner, past its exit.
  r = base;
  r.corners[0].exit_len_m = 260.0;
  laps.push_back({"slow out of T1", recipe_lap(r)});
  r = base;
  r.spins = {{.at_m = 1900.0}};
  laps.push_back({"spin after T3", recipe_lap(r)});
  r = base;
  r.corners[3] = {.brake_at_m = 2250.0, .min_kmh = 160.0, .brake_len_m = 150.0, .braked = false};
  laps.push_back({"T4 on a lift", recipe_lap(r)});
  // The same lift with a dab on the brake in it: one braking more than the lap above.
  r.brake_blips = {{2330.0, 6.0}};
  laps.push_back({"T4 on a lift and a dab", recipe_lap(r)});
  r = base;
  r.step_m = 3.7;
  laps.push_back({"other sample rate", recipe_lap(r)});
  // Recorded from a few metres after the line to a few before it, its clock started at the
  // line: it lost 0.3 s before its first sample and 0.2 s after its last.
  LapData late = recipe_lap(base);
  late.samples.erase(late.samples.begin(), late.samples.begin() + 12);
  late.samples.resize(late.samples.size() - 5);
  for (Sample& x : late.samples) x.time_s += 0.3;
  late.lap_time_s += 0.5;
  laps.push_back({"samples inside the line", std::move(late)});
  // No lap time: the gap is the delta where the laps part.
  LapData untimed = recipe_lap(r);
  untimed.lap_time_s = 0.0;
  untimed.samples.resize(untimed.samples.size() - 40);
  laps.push_back({"without a lap time", std::move(untimed)});
  return laps;
}

TEST(CornerTable, SegmentsAddUpToTheGapAndKeepTheirNamesWhicheverLapIsA) {
  const std::vector<NamedLap> laps = session_laps();
  for (std::size_t i = 0; i < laps.size(); ++i) {
    for (std::size_t j = 0; j < laps.size(); ++j) {
      if (i == j) continue;
      SCOPED_TRACE(std::string(laps[i].name) + " / " + laps[j].name);
      const LapData& a = laps[i].lap;
      const LapData& b = laps[j].lap;
      const CornerTable table = compare_corners(a, b);
      const LapComparison cmp =
          compare_laps(std::make_shared<const LapData>(a), std::make_shared<const LapData>(b));
      ASSERT_FALSE(table.segments.empty());
      double sum = 0.0;
      for (const Segment& s : table.segments) sum += s.time_delta_s;
      EXPECT_NEAR(sum, cmp.final_gap_s, 1e-6);
      EXPECT_DOUBLE_EQ(table.final_gap_s, cmp.final_gap_s);
      // The segments cover the compared distance end to end, corner after corner.
      EXPECT_DOUBLE_EQ(table.segments.front().start_m, cmp.distance_m.front());
      EXPECT_DOUBLE_EQ(table.segments.back().end_m, cmp.distance_m.back());
      for (std::size_t k = 1; k < table.segments.size(); ++k) {
        EXPECT_DOUBLE_EQ(table.segments[k].start_m, table.segments[k - 1].end_m);
      }
      ASSERT_EQ(table.corners.size(), 5u);
      for (std::size_t k = 0; k < table.corners.size(); ++k) {
        EXPECT_EQ(table.corners[k].corner.name, "T" + std::to_string(k + 1));
      }

      // B against A: the same corners and segments, the times and differences negated.
      const CornerTable swapped = compare_corners(b, a);
      ASSERT_EQ(swapped.segments.size(), table.segments.size());
      for (std::size_t k = 0; k < table.segments.size(); ++k) {
        const Segment& s = table.segments[k];
        const Segment& t = swapped.segments[k];
        EXPECT_EQ(s.name, t.name);
        EXPECT_DOUBLE_EQ(s.start_m, t.start_m);
        EXPECT_DOUBLE_EQ(s.end_m, t.end_m);
        EXPECT_NEAR(s.time_delta_s, -t.time_delta_s, 1e-9);
        EXPECT_EQ(s.incident_a, t.incident_b);
      }
      ASSERT_EQ(swapped.corners.size(), table.corners.size());
      for (std::size_t k = 0; k < table.corners.size(); ++k) {
        const CornerComparison& x = table.corners[k];
        const CornerComparison& y = swapped.corners[k];
        EXPECT_EQ(x.corner.name, y.corner.name);
        EXPECT_DOUBLE_EQ(x.corner.start_m, y.corner.start_m);
        EXPECT_DOUBLE_EQ(x.corner.end_m, y.corner.end_m);
        EXPECT_NEAR(x.time_delta_s, -y.time_delta_s, 1e-9);
        EXPECT_NEAR(x.min_speed_diff_kmh, -y.min_speed_diff_kmh, 1e-9);
        ASSERT_EQ(x.brake_point_diff_m.has_value(), y.brake_point_diff_m.has_value());
        if (x.brake_point_diff_m) {
          EXPECT_NEAR(*x.brake_point_diff_m, -*y.brake_point_diff_m, 1e-9);
        }
      }
    }
  }
}

TEST(CornerTable, TimeLostDownTheStraightStaysInItsCornersSegment) {
  const std::vector<NamedLap> laps = session_laps();
  struct Case {
    std::size_t lap;
    std::map<std::string, double> lost;  // by segment; nothing elsewhere
  };
  const double lost_t2 = laps[1].lap.lap_time_s - laps[0].lap.lap_time_s;
  const double lost_t1 = laps[3].lap.lap_time_s - laps[0].lap.lap_time_s;
  const double lost_spin = laps[4].lap.lap_time_s - laps[0].lap.lap_time_s;
  for (const Case& c :
       {Case{1, {{"T2", lost_t2}}}, Case{3, {{"T1", lost_t1}}}, Case{4, {{"T3", lost_spin}}},
        // Before the first sample and after the last, in the first and last rows.
        Case{8, {{"Largada", 0.3}, {"T5", 0.2}}}}) {
    SCOPED_TRACE(laps[c.lap].name);
    const CornerTable table = compare_corners(laps[0].lap, laps[c.lap].lap);
    ASSERT_GT(table.final_gap_s, 0.05);
    for (const Segment& s : table.segments) {
      SCOPED_TRACE(s.name);
      const auto it = c.lost.find(s.name);
      EXPECT_NEAR(s.time_delta_s, it == c.lost.end() ? 0.0 : it->second, 1e-9);
    }
  }
}

TEST(CornerTable, ASpinIsMarkedOnItsSegmentNotMadeACorner) {
  const std::vector<NamedLap> laps = session_laps();
  const CornerTable table = compare_corners(laps[0].lap, laps[4].lap);
  ASSERT_EQ(table.corners.size(), 5u);
  EXPECT_TRUE(table.incidents_a.empty());
  ASSERT_EQ(table.incidents_b.size(), 1u);
  EXPECT_EQ(table.incidents_b[0].kind, IncidentKind::SPIN);
  for (const Segment& s : table.segments) {
    SCOPED_TRACE(s.name);
    EXPECT_FALSE(s.incident_a.has_value());
    EXPECT_EQ(s.incident_b.has_value(), s.name == "T3");
  }
  EXPECT_EQ(incident_label(IncidentKind::SPIN), "rodada");
  EXPECT_EQ(incident_label(IncidentKind::OFF), "incidente");
}

TEST(CornerTable, ADabAndALiftAreTheSameCorner) {
  // One lap dabs the brake in T4, the other only lifts: T4 has no braking difference, and every
  // other corner still meets its own, whichever lap is A.
  const std::vector<NamedLap> laps = session_laps();
  const LapData& lift = laps[5].lap;
  const LapData& dab = laps[6].lap;
  ASSERT_EQ(find_corners(dab).size(), 5u);
  EXPECT_TRUE(find_corners(dab)[3].brake_m.has_value());
  EXPECT_FALSE(find_corners(lift)[3].brake_m.has_value());
  for (const auto& [a, b] : {std::pair{&laps[0].lap, &dab}, std::pair{&dab, &laps[0].lap},
                             std::pair{&lift, &dab}, std::pair{&dab, &lift}}) {
    const CornerTable table = compare_corners(*a, *b);
    ASSERT_EQ(table.corners.size(), 5u);
    for (const CornerComparison& row : table.corners) {
      SCOPED_TRACE(row.corner.name);
      if (row.corner.name == "T4") {
        EXPECT_EQ(row.brake_point_diff_m.has_value(), a != &lift && b != &lift)
            << "a dab against the base's braking is a braking difference";
        EXPECT_NEAR(row.corner.apex_m, 2400.0, 1e-9);
      } else {
        ASSERT_TRUE(row.brake_point_diff_m.has_value());
        EXPECT_NEAR(*row.brake_point_diff_m, 0.0, 1e-9);
      }
    }
  }
}

TEST(CornerComparison, EmptyForLapsWithoutSamples) {
  const CornerTable none = compare_corners(LapData{}, recipe_lap(CornerRecipe{}));
  EXPECT_TRUE(none.corners.empty());
  EXPECT_TRUE(none.segments.empty());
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

// The demo's synthetic lap steps its speed from one sample to the next at each lift and braking
// point; those steps are its corners, never incidents.
TEST(Corners, TheDemoLapsSpeedStepsAreCornersNotIncidents) {
  const LapTrace demo(build_demo_reference(4200.0, 91.4));
  EXPECT_TRUE(find_incidents(demo).empty());
  const std::vector<Corner> corners = find_corners(demo);
  ASSERT_EQ(corners.size(), 4u);
  for (const Corner& c : corners) EXPECT_TRUE(c.brake_m.has_value()) << c.name;
}

}  // namespace
}  // namespace pistaro
