#include "core/analysis/corner_verdict.h"

#include <gtest/gtest.h>

#include <functional>
#include <optional>
#include <string>
#include <vector>

#include "core/analysis/corner_recipe.h"
#include "core/analysis/corners.h"
#include "core/telemetry/track_shape.h"

namespace pistaro {
namespace {

using testing::CornerRecipe;
using testing::recipe_lap;
using testing::RecipeCorner;

// The recipe's lap with a position on a made-up loop at every sample.
LapData with_positions(LapData lap) {
  const TrackShape shape(4000.0, {{0.1, 0.03, 120.0}, {0.4, 0.03, 120.0}, {0.7, 0.03, 120.0}});
  for (Sample& s : lap.samples) s.position = shape.at(s.distance_m);
  return lap;
}

// Recipe laps that differ from the base lap at T3 alone (braking at 1500 m, 100 m of braking
// down to 70 km/h, 100 m back up to top speed), and what the table says about T3.
TEST(CornerVerdict, OneMainReasonPerCornerOnRecipeLaps) {
  struct Case {
    const char* name;
    std::function<void(RecipeCorner&)> change;
    bool changed_is_a;  // the changed lap is a (b the base lap): b gains what a loses
    std::optional<VerdictReason> reason;
    std::string text;
    int lost;  // the sign of T3's time for b
  };
  const std::vector<Case> cases = {
      {"late brake, paid at the minimum",
       [](RecipeCorner& c) {
         c.brake_at_m += 15.0;
         c.brake_len_m -= 15.0;
         c.min_kmh = 55.0;
       },
       false, VerdictReason::BRAKED_LATER, "freou 15 m depois · mínima 15 km/h menor", 1},
      {"late brake that pays",
       [](RecipeCorner& c) {
         c.brake_at_m += 15.0;
         c.brake_len_m -= 15.0;
       },
       false, VerdictReason::BRAKED_LATER, "freou 15 m depois", -1},
      {"early brake",
       [](RecipeCorner& c) {
         c.brake_at_m -= 20.0;
         c.brake_len_m += 20.0;
       },
       false, VerdictReason::BRAKED_EARLIER, "freou 20 m antes", 1},
      {"low minimum", [](RecipeCorner& c) { c.min_kmh = 60.0; }, false,
       VerdictReason::LOWER_MINIMUM, "mínima 10 km/h menor", 1},
      {"higher minimum (a carried less)", [](RecipeCorner& c) { c.min_kmh = 60.0; }, true,
       VerdictReason::HIGHER_MINIMUM, "mínima 10 km/h maior", -1},
      {"late throttle", [](RecipeCorner& c) { c.hold_m = 25.0; }, false,
       VerdictReason::LATER_THROTTLE, "acelerou 25 m depois", 1},
      {"coasting", [](RecipeCorner& c) { c.coast_before_m = 60.0; }, false,
       VerdictReason::MORE_COASTING, "0,9 s a mais sem pedal", 1},
      {"less coasting (a coasted)", [](RecipeCorner& c) { c.coast_before_m = 60.0; }, true,
       VerdictReason::LESS_COASTING, "0,9 s a menos sem pedal", -1},
      {"the same lap", [](RecipeCorner&) {}, false, std::nullopt, "", 0},
  };
  for (const Case& c : cases) {
    CornerRecipe changed;
    c.change(changed.corners[2]);
    const LapData base = recipe_lap(CornerRecipe{});
    const LapData other = recipe_lap(changed);
    // A lap without positions and one with them: positions change nothing in the analysis.
    for (const bool positions : {false, true}) {
      SCOPED_TRACE(std::string(c.name) + (positions ? ", with positions" : ", no positions"));
      const LapData pa = positions ? with_positions(c.changed_is_a ? other : base)
                                   : (c.changed_is_a ? other : base);
      const LapData pb = positions ? with_positions(c.changed_is_a ? base : other)
                                   : (c.changed_is_a ? base : other);
      const CornerTable table = compare_corners(pa, pb);
      ASSERT_EQ(table.corners.size(), 5u);
      for (std::size_t k = 0; k < table.corners.size(); ++k) {
        const CornerComparison& row = table.corners[k];
        if (k != 2) {
          EXPECT_FALSE(row.verdict) << row.corner.name << ": " << row.verdict->text;
          continue;
        }
        EXPECT_EQ(row.corner.name, "T3");
        if (c.lost != 0) {
          EXPECT_GT(row.time_delta_s * c.lost, 0.0) << row.time_delta_s;
        }
        ASSERT_EQ(row.verdict.has_value(), c.reason.has_value());
        if (!row.verdict) continue;
        EXPECT_EQ(row.verdict->reason, *c.reason) << verdict_reason_value(row.verdict->reason);
        EXPECT_EQ(row.verdict->text, c.text);
        EXPECT_GT(row.verdict->figure, 0.0);
      }
      // The lap's own corners against a reference say the same, the reference being a.
      const LapTrace ta(pa);
      const LapTrace tb(pb);
      const LapCorners own = lap_corners(tb, &ta);
      ASSERT_EQ(own.corners.size(), 5u);
      ASSERT_EQ(own.against_reference.size(), 5u);
      const std::optional<CornerVerdict>& v = own.against_reference[2].verdict;
      ASSERT_EQ(v.has_value(), c.reason.has_value());
      if (v) {
        EXPECT_EQ(v->text, c.text);
      }
    }
  }
}

TEST(CornerVerdict, NoReferenceNoVerdicts) {
  const LapTrace lap(recipe_lap(CornerRecipe{}));
  const LapCorners alone = lap_corners(lap, nullptr);
  EXPECT_EQ(alone.corners.size(), 5u);
  EXPECT_TRUE(alone.against_reference.empty());
  const LapTrace empty;
  EXPECT_TRUE(lap_corners(lap, &empty).against_reference.empty());
}

// The verdict is a plain function of two readings, as a lap being driven would give them corner
// by corner: small differences and an even time say nothing; the earliest measure that stands
// out is the cause, whatever follows from it.
TEST(CornerVerdict, FromReadingsAlone) {
  CornerReading a;
  a.brake_m = 1000.0;
  a.min_speed_kmh = 90.0;
  a.throttle_on_m = 1120.0;
  a.exit_speed_kmh = 180.0;
  struct Case {
    const char* name;
    std::function<void(CornerReading&)> change;
    double time_s;
    std::optional<VerdictReason> reason;
  };
  const std::vector<Case> cases = {
      {"even time", [](CornerReading& b) { b.min_speed_kmh -= 20.0; }, 0.001, std::nullopt},
      {"nothing stands out",
       [](CornerReading& b) {
         b.brake_m = 996.0;
         b.min_speed_kmh -= 2.0;
         b.exit_speed_kmh -= 2.0;
       },
       0.05, std::nullopt},
      {"late throttle, slow exit",
       [](CornerReading& b) {
         b.throttle_on_m = 1140.0;
         b.exit_speed_kmh -= 30.0;
       },
       0.2, VerdictReason::LATER_THROTTLE},
      {"slow exit alone", [](CornerReading& b) { b.exit_speed_kmh -= 6.0; }, 0.1,
       VerdictReason::LOWER_EXIT},
      {"faster exit", [](CornerReading& b) { b.exit_speed_kmh += 6.0; }, -0.1,
       VerdictReason::HIGHER_EXIT},
      {"a gain is not explained by a loss", [](CornerReading& b) { b.min_speed_kmh -= 9.0; }, -0.1,
       std::nullopt},
      {"no braking in one lap",
       [](CornerReading& b) {
         b.brake_m.reset();
         b.min_speed_kmh -= 9.0;
       },
       0.1, VerdictReason::LOWER_MINIMUM},
  };
  for (const Case& c : cases) {
    CornerReading b = a;
    c.change(b);
    const std::optional<CornerVerdict> v = corner_verdict(a, b, c.time_s);
    ASSERT_EQ(v.has_value(), c.reason.has_value()) << c.name << ": " << (v ? v->text : "");
    if (v) {
      EXPECT_EQ(v->reason, *c.reason) << c.name << ": " << v->text;
    }
  }
  const std::optional<CornerVerdict> exit = corner_verdict(
      a,
      [&] {
        CornerReading b = a;
        b.exit_speed_kmh -= 6.4;
        return b;
      }(),
      0.1);
  ASSERT_TRUE(exit);
  EXPECT_EQ(exit->text, "saiu 6 km/h mais lento");
  EXPECT_NEAR(exit->figure, 6.4, 1e-9);
}

}  // namespace
}  // namespace pistaro
