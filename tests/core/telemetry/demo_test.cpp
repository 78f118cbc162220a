/*
 * Tests a simulated telemetry source that computes each frame from an injected monotonic clock,
 * plus the pedal curve it uses. The first read() fixes the lap start, and later reads derive
 * distance, lap count and the frame sequence from the time elapsed since then. Finished laps
 * report the nominal lap time plus 0.35 times the sine of the lap number. The best lap stays at
 * 91.4 unless a shorter lap replaces it. The constructor rejects track lengths and lap times that
 * are not positive.
 */
#include "core/telemetry/demo.h"

#include <gtest/gtest.h>

#include <cmath>
#include <memory>
#include <vector>

namespace pistaro {
namespace {

// A clock the test moves by hand; the source reads it on every read(), and the first read starts
// the demo lap.
struct ManualClock {
  // The time lives behind a shared_ptr, so the closure from fn() and later advance() calls act on
  // one value. Starting at 1000 shows the source works from elapsed time, not the clock's absolute
  // reading.
  std::shared_ptr<double> now = std::make_shared<double>(1000.0);
  MonotonicClock fn() const {
    return [t = now] { return *t; };
  }
  void advance(double s) const { *now += s; }
};

TEST(DemoTelemetrySource, FrameAtStart) {
  ManualClock clock;
  DemoTelemetrySource source(4200.0, 92.0, clock.fn());
  const TelemetryFrame f = source.read();
  EXPECT_TRUE(f.connected);
  EXPECT_EQ(f.game_state, GAME_INGAME_PLAYING);
  EXPECT_EQ(f.version, 14);
  EXPECT_EQ(f.track, "Demo Interlagos");
  EXPECT_EQ(f.car, "Stock Car Demo");
  EXPECT_EQ(f.lap_distance_m, 0.0);
  EXPECT_EQ(f.track_length_m, 4200.0);
  EXPECT_EQ(f.current_lap, 1);
  EXPECT_EQ(f.current_time_s, 0.0);
  EXPECT_EQ(f.last_lap_time_s, 0.0);
  EXPECT_EQ(f.best_lap_time_s, 91.4);
  EXPECT_FALSE(f.lap_invalidated);
  EXPECT_EQ(f.throttle, 1.0);
  EXPECT_EQ(f.brake, 0.0);
  EXPECT_EQ(f.speed_kmh, 285.0);
  EXPECT_DOUBLE_EQ(f.speed_mps, 285.0 / 3.6);
  EXPECT_EQ(f.gear, 5);
  EXPECT_EQ(f.rpm, 7300.0);
  EXPECT_EQ(f.max_rpm, 7500.0);
  EXPECT_EQ(f.steering, 0.0);
  EXPECT_EQ(f.clutch, 0.0);
  EXPECT_EQ(f.sequence, 0);

  clock.advance(1.0);
  const TelemetryFrame g = source.read();
  // The frame counter runs at 120 per second of elapsed time: 0 at the first read, 120 one second
  // later.
  EXPECT_EQ(g.sequence, 120);
  EXPECT_DOUBLE_EQ(g.current_time_s, 1.0);
  // Distance grows linearly with time: 4200 m over 92 s is about 45.65 m after one second.
  EXPECT_DOUBLE_EQ(g.lap_distance_m, 4200.0 / 92.0);
  EXPECT_DOUBLE_EQ(g.steering, 0.25 * std::sin(18.0 / 92.0));
}

TEST(DemoTelemetrySource, TheClockStartsAtTheFirstReadNotAtConstruction) {
  // A source built long before its first read (a slow start) still begins on the line.
  struct Case {
    double delay_s;
  };
  // 91.9 s sits just under a lap and 500 s covers several laps. Neither delay may count, because
  // the clock only starts at the first read.
  for (const Case c : {Case{0.0}, Case{5.0}, Case{91.9}, Case{500.0}}) {
    ManualClock clock;
    DemoTelemetrySource source(4200.0, 92.0, clock.fn());
    clock.advance(c.delay_s);
    const TelemetryFrame first = source.read();
    EXPECT_EQ(first.lap_distance_m, 0.0) << c.delay_s;
    EXPECT_EQ(first.current_time_s, 0.0) << c.delay_s;
    EXPECT_EQ(first.current_lap, 1) << c.delay_s;
    EXPECT_EQ(first.last_lap_time_s, 0.0) << c.delay_s;
    EXPECT_EQ(first.sequence, 0) << c.delay_s;
    clock.advance(2.0);
    const TelemetryFrame next = source.read();
    EXPECT_DOUBLE_EQ(next.current_time_s, 2.0) << c.delay_s;
    EXPECT_DOUBLE_EQ(next.lap_distance_m, 2.0 * 4200.0 / 92.0) << c.delay_s;
  }
}

TEST(DemoTelemetrySource, LapRollsOverAtLapTime) {
  ManualClock clock;
  DemoTelemetrySource source(4200.0, 92.0, clock.fn());
  source.read();  // starts the clock
  clock.advance(91.9);
  EXPECT_EQ(source.read().current_lap, 1);
  // 91.9 + 0.1 in doubles may land a hair either side of 92, which is why the checks below use
  // tolerances.
  clock.advance(0.1);  // elapsed 92.0 (up to rounding of the clock's sum)
  const TelemetryFrame f = source.read();
  EXPECT_EQ(f.current_lap, 2);
  EXPECT_NEAR(f.current_time_s, 0.0, 1e-9);
  EXPECT_NEAR(f.lap_distance_m, 0.0, 1e-6);
  // Lap 1 is reported as 92 + 0.35 × sin(1) ≈ 92 + 0.2945.
  EXPECT_DOUBLE_EQ(f.last_lap_time_s, 92.0 + 0.35 * std::sin(1.0));
  EXPECT_NEAR(f.last_lap_time_s, 92.2945, 1e-4);
  EXPECT_EQ(f.best_lap_time_s, 91.4);
}

TEST(DemoTelemetrySource, ExactLapBoundaryStartsTheNextLap) {
  // A clock at exactly 0 then 92.0 puts elapsed precisely on the boundary.
  auto now = std::make_shared<double>(0.0);
  // Starting at exactly 0 and jumping to exactly 92.0 gives an elapsed time with no rounding.
  // Landing on the boundary must already count as lap 2.
  DemoTelemetrySource source(4200.0, 92.0, [now] { return *now; });
  source.read();  // starts the clock at 0
  *now = 92.0;
  const TelemetryFrame f = source.read();
  EXPECT_EQ(f.current_lap, 2);
  EXPECT_EQ(f.current_time_s, 0.0);
  EXPECT_EQ(f.lap_distance_m, 0.0);
}

TEST(DemoTelemetrySource, LapsMissedBetweenReadsCountOnceWithNewestSine) {
  ManualClock clock;
  DemoTelemetrySource source(4200.0, 92.0, clock.fn());
  source.read();  // starts the clock
  // Three laps and ten seconds pass in one step. The frame shows lap 4 and reports only the third
  // lap's time, 92 + 0.35 × sin(3).
  clock.advance(92.0 * 3 + 10.0);
  const TelemetryFrame f = source.read();
  EXPECT_EQ(f.current_lap, 4);
  EXPECT_DOUBLE_EQ(f.last_lap_time_s, 92.0 + 0.35 * std::sin(3.0));
  EXPECT_NEAR(f.current_time_s, 10.0, 1e-9);
}

TEST(DemoTelemetrySource, WholeRunStaysInItsRanges) {
  ManualClock clock;
  DemoTelemetrySource source(4200.0, 92.0, clock.fn());
  std::int64_t last_sequence = -1;
  // 60 × 92 × 3 = 16560 reads, each 1/60 s apart.
  for (int i = 0; i < 60 * 92 * 3; ++i) {  // three laps at 60 reads a second
    const TelemetryFrame f = source.read();
    EXPECT_GE(f.speed_kmh, 55.0);
    EXPECT_GE(f.gear, 2);
    EXPECT_LE(f.gear, 6);
    EXPECT_GE(f.throttle, 0.0);
    EXPECT_LE(f.throttle, 1.0);
    EXPECT_GE(f.brake, 0.0);
    EXPECT_LE(f.brake, 1.0);
    EXPECT_GE(f.lap_distance_m, 0.0);
    EXPECT_LT(f.lap_distance_m, 4200.0);
    EXPECT_GE(f.sequence, last_sequence);
    last_sequence = f.sequence;
    if (f.current_lap > 1) {
      // Since the sine lies in [-1, 1], a reported lap time lies in 92 ± 0.35, that is 91.65 to
      // 92.35.
      EXPECT_GE(f.last_lap_time_s, 91.65);
      EXPECT_LE(f.last_lap_time_s, 92.35);
    }
    EXPECT_EQ(f.best_lap_time_s, 91.4);
    clock.advance(1.0 / 60.0);
  }
  source.close();
  // The demo source keeps reporting connected frames after close().
  EXPECT_TRUE(source.read().connected);  // close() changes nothing
}

TEST(DemoTelemetrySource, ReportedLapsAllWithinRangeOverManyLaps) {
  ManualClock clock;
  DemoTelemetrySource source(4200.0, 92.0, clock.fn());
  source.read();  // starts the clock
  for (int lap = 1; lap <= 200; ++lap) {
    clock.advance(92.0);
    const TelemetryFrame f = source.read();
    EXPECT_GE(f.last_lap_time_s, 91.65);
    EXPECT_LE(f.last_lap_time_s, 92.35);
    EXPECT_EQ(f.best_lap_time_s, 91.4);
  }
}

TEST(DemoTelemetrySource, ShortLapTimeLowersTheBest) {
  ManualClock clock;
  // 30 + 0.35 × sin(1) ≈ 30.29 s is below the 91.4 s starting best, so it becomes the new best.
  DemoTelemetrySource source(1000.0, 30.0, clock.fn());
  source.read();  // starts the clock
  clock.advance(30.5);
  const TelemetryFrame f = source.read();
  EXPECT_DOUBLE_EQ(f.last_lap_time_s, 30.0 + 0.35 * std::sin(1.0));
  EXPECT_DOUBLE_EQ(f.best_lap_time_s, f.last_lap_time_s);
  EXPECT_EQ(f.track_length_m, 1000.0);
}

TEST(DemoTelemetrySource, RefusesNonPositiveSizes) {
  EXPECT_THROW(DemoTelemetrySource(0.0, 92.0), std::invalid_argument);
  EXPECT_THROW(DemoTelemetrySource(4200.0, -1.0), std::invalid_argument);
  // NaN is rejected as well. A check written only as `<= 0` would let NaN through, since every
  // comparison with NaN is false.
  EXPECT_THROW(DemoTelemetrySource(4200.0, std::nan("")), std::invalid_argument);
}

TEST(DemoPedalShape, CornerZones) {
  struct Case {
    double p, throttle, brake;
  };
  // The inputs sit on and beside the zone edges. The expected values are exact fractions, for
  // example 2/9 ≈ 0.2222 and 4/7, checked to 1e-9.
  const std::vector<Case> cases = {
      {0.0, 1.0, 0.0},
      {0.125, 0.0, 0.0},  // coast window before 0.18
      {0.145, 0.0, 1.0},
      {0.18, 0.0, 0.0},                   // braking zone eases to 0 at the corner
      {0.19, 0.2222222222222222, 0.175},  // just past: brake 0.35 falling, throttle rising
      {0.18 + 0.045, 1.0, 0.0},
      {0.40, 0.0, 4.0 / 7.0},  // 0.42 has no coast window
      {0.37, 1.0, 0.0},
      {0.625, 0.0, 0.0},
      {0.86, 0.0, 4.0 / 7.0},
  };
  for (const Case& c : cases) {
    const DemoPedals pedals = demo_pedal_shape(c.p);
    EXPECT_NEAR(pedals.throttle, c.throttle, 1e-9) << "p=" << c.p;
    EXPECT_NEAR(pedals.brake, c.brake, 1e-9) << "p=" << c.p;
  }
}

}  // namespace
}  // namespace pistaro
