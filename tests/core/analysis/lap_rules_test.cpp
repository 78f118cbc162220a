/*
 * Checks the free functions that judge a recorded lap: carrying times over negatives, estimating a
 * lap time from sample times and choosing between it and the official time, track coverage,
 * rescaling sample times to a lap time, rounding to three decimals, the tolerance and the bounds
 * of a lap time, line crossings and starts measured against LINE_BOUND_M, a lap clock that must
 * not run backwards, finite samples, and whether a lap beats a reference. Each function is called
 * on hand-built Sample vectors. Most tests are tables whose rows sit just either side of a
 * threshold.
 */
#include "core/analysis/lap_rules.h"

#include <gtest/gtest.h>

#include <cmath>
#include <limits>
#include <optional>
#include <utility>
#include <vector>

namespace pistaro {
namespace {

constexpr double NaN = std::numeric_limits<double>::quiet_NaN();
constexpr double INF = std::numeric_limits<double>::infinity();

// Samples 10 m apart, each carrying the given time in order.
std::vector<Sample> timed(const std::vector<double>& times) {
  std::vector<Sample> out;
  for (std::size_t i = 0; i < times.size(); ++i) out.push_back(Sample{i * 10.0, times[i]});
  return out;
}

// Samples at the given distances, all with time 0.
std::vector<Sample> spread(const std::vector<double>& distances) {
  std::vector<Sample> out;
  for (double d : distances) out.push_back(Sample{d, 0.0});
  return out;
}

std::vector<double> times_of(const std::vector<Sample>& samples) {
  std::vector<double> out;
  for (const Sample& s : samples) out.push_back(s.time_s);
  return out;
}

TEST(LapRules, SanitizeCarriesTheLastTimeOverNegatives) {
  // The leading -1.0 has no earlier time to carry and becomes 0.0, while -3.0 repeats 2.0.
  EXPECT_EQ(times_of(sanitize_samples(timed({-1.0, 2.0, -3.0, 4.0}))),
            (std::vector{0.0, 2.0, 2.0, 4.0}));
  const auto clean = timed({0.0, 1.0});
  EXPECT_EQ(sanitize_samples(clean), clean);
}

TEST(LapRules, EstimateLapTime) {
  struct Case {
    std::vector<double> times;
    double estimate;
  };
  // A first time of 0.8 s or 2.5 s is taken as the start, and the last time is the estimate. A
  // first time of 30 s is subtracted instead: 91.3 - 30 = 61.3. Negatives are ignored, so {-1, 5,
  // -1} leaves one time and no estimate.
  const std::vector<Case> cases = {
      {{}, 0.0},
      {{5.0}, 0.0},
      {{-1.0, 5.0, -1.0}, 0.0},   // one usable time
      {{0.8, 40.0, 91.3}, 91.3},  // the timer started with the lap
      {{2.5, 50.0}, 50.0},        // 2.5 s still counts as the start
      {{30.0, 60.0, 91.3}, 91.3 - 30.0},
      {{-1.0, 0.8, 91.3, -2.0}, 91.3},
      {{3.0, 2.0}, 0.0},  // a timer that ran backwards gives no time
  };
  for (const Case& c : cases) {
    EXPECT_EQ(estimate_lap_time(timed(c.times)), c.estimate) << ::testing::PrintToString(c.times);
  }
}

TEST(LapRules, ResolveLapTimeWithinTolerance) {
  struct Case {
    double official;
    double estimate;  // 0.0: no samples to estimate from
    double resolved;
  };
  // The official time is kept when it lies within the tolerance of the estimate, inclusive. 95 is
  // 3.7 s off 91.3, which is within 9.13. 11.5 is 1.5 s off 10, which is beyond 1.25. A
  // non-positive official time gives the estimate, and no estimate gives the official time.
  const std::vector<Case> cases = {
      {95.0, 91.3, 95.0},    // tolerance 9.13 s
      {120.0, 91.3, 91.3},   // too far off
      {11.5, 10.0, 10.0},    // tolerance 1.25 s
      {11.25, 10.0, 11.25},  // exactly at the tolerance
      {0.0, 91.3, 91.3},    {-1.0, 91.3, 91.3}, {91.4, 0.0, 91.4}, {0.0, 0.0, 0.0},
  };
  for (const Case& c : cases) {
    // A first time of 0 counts as the start, so these two samples make estimate_lap_time return
    // exactly c.estimate.
    const auto samples = c.estimate > 0.0 ? timed({0.0, c.estimate}) : timed({});
    EXPECT_EQ(resolve_lap_time(c.official, samples), c.resolved)
        << c.official << " vs " << c.estimate;
  }
}

TEST(LapRules, CoversEnoughTrack) {
  struct Case {
    std::vector<double> distances;
    double track_length;
    bool covers;
  };
  // With a reported length above 500 m, the smallest distance must be at most 250 m and the
  // largest at least 0.88 of the length, which is 3696 m for 4200 m and 528 m for 600 m. For 500 m
  // or less, the span must reach 0.88 of the length: 440 m for 500 m and 347.6 m for 395 m. With
  // no usable length, the span must reach 800 m.
  const std::vector<Case> cases = {
      {{}, 4200.0, false},
      {{0.0, 2000.0, 3696.0}, 4200.0, true},  // 0.88 × 4200
      {{0.0, 2000.0, 3695.9}, 4200.0, false},
      {{251.0, 4199.0}, 4200.0, false},  // nothing within the first 250 m
      {{4000.0, 250.0}, 4200.0, true},   // smallest and largest, not first and last
      {{0.0, 800.0}, 500.0, true},       // 500 m or less: a span of 88 % of the track
      {{0.0, 440.1}, 500.0, true},
      {{5.0, 444.9}, 500.0, false},
      {{60.0, 499.0}, 500.0, false},
      {{0.5, 350.0}, 395.0, true},  // a karting track
      {{0.5, 340.0}, 395.0, false},
      {{100.0, 900.0}, 0.0, true},  // no length reported: a span of 800 m
      {{100.0, 899.0}, 0.0, false},
      {{100.0, 900.0}, -1.0, true},
      {{100.0, 899.0}, std::nan(""), false},
      {{0.0, 3696.0}, 4200.0, true},  // long tracks as before: 88 % of the length reached
      {{250.0, 3696.0}, 4200.0, true},
      {{0.0, 520.0}, 600.0, false},
      {{0.0, 528.5}, 600.0, true},
  };
  for (const Case& c : cases) {
    EXPECT_EQ(covers_enough_track(spread(c.distances), c.track_length), c.covers)
        << ::testing::PrintToString(c.distances) << " on " << c.track_length;
  }
}

TEST(LapRules, AlignSampleTimes) {
  // Times are shifted so the first sample reads 0, then scaled so the last reads the lap time. The
  // middle sample becomes (45 - 0.03) × 91.4 / 91.35.
  const auto aligned = align_sample_times(timed({0.03, 45.0, 91.38}), 91.4);
  EXPECT_EQ(aligned.front().time_s, 0.0);
  EXPECT_NEAR(aligned.back().time_s, 91.4, 1e-9);
  EXPECT_NEAR(aligned[1].time_s, (45.0 - 0.03) * 91.4 / 91.35, 1e-9);
  EXPECT_EQ(aligned[1].distance_m, 10.0);

  // First and last in recording order; a time below the first becomes 0.
  EXPECT_EQ(times_of(align_sample_times(timed({5.0, 4.0, 10.0}), 20.0)),
            (std::vector{0.0, 0.0, 20.0}));
  // A 0.05 s or 0.04 s span, a last time below the first, a zero lap time and no samples all
  // return the input unchanged.
  for (const auto& [times, lap_time] :
       std::vector<std::pair<std::vector<double>, double>>{{{0.0, 0.05}, 90.0},
                                                           {{1.0, 1.04}, 90.0},
                                                           {{1.0, 0.5}, 90.0},
                                                           {{0.0, 90.0}, 0.0},
                                                           {{}, 90.0}}) {
    EXPECT_EQ(align_sample_times(timed(times), lap_time), timed(times));
  }
}

TEST(LapRules, RoundsTheExactValueToThreeDecimals) {
  // The stored binary value decides the rounding. 100.0625 and 0.1875 are exact sixteenths and
  // round half to even. 100.0635 is stored slightly above its decimal and rounds up. 1.0005 is
  // stored slightly below and rounds down.
  const std::vector<std::pair<double, double>> cases = {
      {100.0625, 100.062},  // exact tie: to even
      {100.0635, 100.064},  // not exact: the value lies above
      {0.1875, 0.188},      // exact tie: to even
      {91.2345, 91.234},    // just below the half
      {91.0005, 91.001},    // just above the half
      {1.0005, 1.0},        // just below
      {91.4, 91.4},        {600.0, 600.0}, {-1.0625, -1.062}, {0.0004, 0.0},
  };
  for (auto [value, rounded] : cases) {
    EXPECT_EQ(round_lap_time(value), rounded) << value;
  }
  EXPECT_TRUE(std::isnan(round_lap_time(std::nan(""))));
}

TEST(LapRules, ToleranceIsATenthWithAFloorOfOneAndAQuarterSeconds) {
  // The tolerance is the larger of 1.25 s and a tenth of the estimate. 12.5 s is where the two
  // meet.
  const std::vector<std::pair<double, double>> cases = {{0.0, 1.25},  {10.0, 1.25}, {12.5, 1.25},
                                                        {12.6, 1.26}, {91.3, 9.13}, {600.0, 60.0}};
  for (auto [estimate, tolerance] : cases) {
    EXPECT_DOUBLE_EQ(lap_time_tolerance(estimate), tolerance) << estimate;
  }
}

TEST(LapRules, LapTimeBoundsKeepTheirEnds) {
  // Both ends of 20 s to 600 s are inside. Zero, infinities and NaN are outside.
  const std::vector<std::pair<double, bool>> cases = {
      {19.999, false}, {20.0, true}, {91.4, true}, {600.0, true}, {600.001, false},
      {-INF, false},   {INF, false}, {0.0, false}, {NaN, false}};
  for (auto [time, ok] : cases) EXPECT_EQ(lap_time_in_bounds(time), ok) << time;
}

TEST(LapRules, ALapIsSeenFromTheLineToTheLine) {
  struct Case {
    const char* name;
    bool lap_number_rose;
    double distance_after_m;
    bool crossing;
  };
  // A lap-number rise is a crossing wherever the car is. Otherwise the distance after must lie
  // close to the line on either side: 2 m, 9.7 m and -3 m qualify, while 45 m, 1700 m and -200 m
  // do not.
  const std::vector<Case> crossings = {
      {"wrapped to the line", false, 2.0, true},
      {"wrapped, two late ticks at 350 km/h", false, 9.7, true},
      {"fell back 100 m to 1700 m", false, 1700.0, false},
      {"reset to a pit box past the line", false, 45.0, false},
      {"the game counted a lap", true, 4195.0, true},
      {"counted, after a long stall", true, 30.0, true},
      {"no number", false, NaN, false},
      {"far behind the line (a grid slot)", false, -200.0, false},
      {"just behind the line", false, -3.0, true},
  };
  for (const Case& c : crossings) {
    EXPECT_EQ(crosses_line(c.lap_number_rose, c.distance_after_m), c.crossing) << c.name;
  }

  // A start counts when the lap number rose, or when the car attached between 0 m and LINE_BOUND_M
  // inclusive. 10.5 m is already past the bound.
  const std::vector<Case> starts = {
      {"opened at a crossing", true, 30.0, true},
      {"attached at the line", false, 0.0, true},
      {"attached at the bound", false, LINE_BOUND_M, true},
      {"attached 150 m in", false, 150.0, false},
      {"attached 250 m in", false, 250.0, false},
      {"attached just past the bound", false, 10.5, false},
      {"no number", false, NaN, false},
      {"on the grid 200 m behind the line", false, -200.0, false},
  };
  for (const Case& c : starts) {
    EXPECT_EQ(seen_from_the_line(c.lap_number_rose, c.distance_after_m), c.crossing) << c.name;
  }
  // One frame at 350 km/h and 30 frames a second must fit well inside the bound.
  EXPECT_GE(LINE_BOUND_M, 2 * (350.0 / 3.6) / 30.0);
  EXPECT_LT(LINE_BOUND_M, 150.0);
}

TEST(LapRules, LapClockMustRunOnPastTheLine) {
  struct Case {
    const char* name;
    std::vector<std::pair<double, double>> samples;  // distance, time
    bool runs_on;
  };
  // A fall of 0.05 s counts as jitter and passes, while a fall of 0.15 s fails. A clock reset is
  // accepted only at a sample within the line bound: 5 m passes, 10.5 m does not.
  const std::vector<Case> cases = {
      {"steady", {{2.0, 0.05}, {500.0, 11.0}, {4100.0, 91.3}}, true},
      {"held (paused, or a negative time carried)",
       {{2.0, 0.05}, {500.0, 11.0}, {510.0, 11.0}},
       true},
      {"float noise", {{2.0, 0.05}, {500.0, 11.0}, {501.0, 10.95}}, true},
      {"restarted mid-lap", {{2.0, 0.05}, {2000.0, 45.0}, {2001.0, 0.03}, {4100.0, 24.61}}, false},
      {"fell back a little over the jitter", {{2.0, 0.05}, {500.0, 11.0}, {501.0, 10.85}}, false},
      {"reset late, a frame after the wrap", {{2.0, 91.35}, {5.0, 0.1}, {4100.0, 91.3}}, true},
      {"reset just past the bound", {{2.0, 91.35}, {10.5, 0.1}, {4100.0, 91.3}}, false},
  };
  for (const Case& c : cases) {
    std::vector<Sample> samples;
    for (auto [d, t] : c.samples) samples.push_back(Sample{d, t});
    EXPECT_EQ(lap_clock_runs_on(samples), c.runs_on) << c.name;
  }
  EXPECT_TRUE(lap_clock_runs_on({}));
}

TEST(LapRules, AReferenceMustBeginAtTheLine) {
  // Only the first sample in recording order is judged, against the range from 0 m to
  // LINE_BOUND_M. A later sample at 0 m does not help, and a NaN first distance fails.
  const std::vector<std::pair<std::vector<double>, bool>> cases = {
      {{}, true},  // nothing to judge: a stored document without samples
      {{0.0, 2000.0}, true},
      {{LINE_BOUND_M, 2000.0}, true},
      {{200.0, 4100.0}, false},       // recorded from mid-lap
      {{200.0, 0.0, 4100.0}, false},  // the first in recording order counts
      {{NaN, 4100.0}, false},
  };
  for (const auto& [distances, ok] : cases) {
    LapData lap;
    lap.samples = spread(distances);
    EXPECT_EQ(reference_begins_at_line(lap), ok) << ::testing::PrintToString(distances);
  }
}

TEST(LapRules, FiniteSampleChecksEveryValue) {
  const Sample good{100.0, 5.0, 150.0, 0.5, 0.0, -0.2, 4, 6000.0};
  EXPECT_TRUE(finite_sample(good));
  // Every double field of Sample, reached through pointers to members. Each of the seven is set in
  // turn to NaN, +∞ and -∞ while the others stay good, giving 21 rejections.
  const std::vector<double Sample::*> fields = {
      &Sample::distance_m, &Sample::time_s,   &Sample::speed_kmh, &Sample::throttle,
      &Sample::brake,      &Sample::steering, &Sample::rpm};
  for (std::size_t i = 0; i < fields.size(); ++i) {
    for (double bad : {NaN, INF, -INF}) {
      Sample s = good;
      s.*fields[i] = bad;
      EXPECT_FALSE(finite_sample(s)) << "field " << i << " = " << bad;
    }
  }
}

TEST(LapRules, PromotionNeedsAStrictlyFasterPositiveTime) {
  struct Case {
    double lap_time;
    std::optional<double> reference_time;
    bool promoted;
  };
  // Only a strictly lower time beats a usable reference, so 91.4 against 91.4 is not promoted. A
  // missing, non-positive or non-finite reference loses to any positive time. A lap time of 0 or
  // below never wins.
  const std::vector<Case> cases = {
      {91.4, std::nullopt, true}, {91.4, 91.4, false}, {91.399, 91.4, true}, {91.401, 91.4, false},
      {95.0, 0.0, true},          {95.0, -1.0, true},  {95.0, NaN, true},    {95.0, INF, true},
      {95.0, -INF, true},         {0.0, 0.0, false},   {-1.0, 91.4, false},
  };
  for (const Case& c : cases) {
    EXPECT_EQ(beats_reference(c.lap_time, c.reference_time), c.promoted)
        << c.lap_time << " vs " << c.reference_time.value_or(-99.0);
  }
}

}  // namespace
}  // namespace pistaro
