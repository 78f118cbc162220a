// The simulator's drive, read frame by frame as the overlay reads the game, in simulated time.
#include <gtest/gtest.h>

#include <filesystem>
#include <memory>
#include <string>
#include <vector>

#include "core/analysis/lap_document.h"
#include "core/analysis/lap_recorder.h"
#include "core/library/reference_shelf.h"
#include "core/session/lap_outlet.h"
#include "core/telemetry/shared_memory.h"
#include "core/util/atomic_file.h"
#include "test_support/temp_dir.h"
#include "tools/sim/sim_model.h"

namespace pistaro {
namespace {

namespace fs = std::filesystem;

// One lap of the simulator at 60 frames a second, every second frame given to a recorder as the
// overlay's 33 ms tick would; the library laps it stored.
std::vector<LapData> record_one_lap(double lap_time_s, double length_m, const fs::path& root) {
  sim::SimOptions options;
  options.track = "Sim Ring";
  options.car = "Sim Car";
  options.length_m = length_m;
  options.lap_time_s = lap_time_s;
  options.laps = 1;
  options.menu_seconds = 0.5;
  sim::SimCar car(options);
  LapOutletOptions outlet;
  outlet.library_dir = root / "data";
  outlet.pilot_name = "SimPilot";
  outlet.references = std::make_shared<ReferenceShelf>(root / "laps");
  LapRecorder recorder(outlet.references, 80, std::make_shared<LapOutlet>(outlet));
  std::vector<std::byte> block(SHARED_MEMORY_SIZE);
  for (int frame = 0; !car.finished() && frame < 60 * 700; ++frame) {
    car.advance(1.0 / 60.0);
    car.publish(block.data());
    if (frame % 2 == 0) recorder.update(decode_shared_memory(block.data()));
  }
  std::vector<LapData> laps;
  if (fs::exists(root / "data" / "laps")) {
    for (const auto& entry : fs::directory_iterator(root / "data" / "laps")) {
      laps.push_back(parse_lap_document(read_whole_file(entry.path())));
    }
  }
  return laps;
}

// The README tells simulator users to keep --lap-time at 20 or more: a lap of exactly the
// shortest time a lap may take is stored, with that time.
TEST(SimModel, ALapOfTheShortestTimeIsStoredWithItsTime) {
  const struct {
    double lap_time_s;
    double length_m;
  } cases[] = {{20.0, 600.0}, {20.0, 1000.0}, {20.0, 4300.0}, {21.5, 1000.0}, {95.0, 4300.0}};
  for (const auto& c : cases) {
    TempDir dir;
    const std::vector<LapData> laps = record_one_lap(c.lap_time_s, c.length_m, dir.path());
    ASSERT_EQ(laps.size(), 1u) << c.lap_time_s << " s over " << c.length_m << " m";
    EXPECT_DOUBLE_EQ(laps[0].lap_time_s, c.lap_time_s) << c.length_m;
  }
}

// --brake-shift: on its lap only, the car starts braking for its corner that much earlier (or
// later), down to the same slowest speed; every other corner and lap stays as it was.
TEST(SimModel, ABrakeShiftMovesOneCornersBrakingPointOnItsLapOnly) {
  sim::SimOptions options;
  options.length_m = 1000.0;
  options.lap_time_s = 21.5;
  options.laps = 2;
  options.brake_shifts = {{2, 3, -14.0}, {2, 1, 10.0}};
  sim::SimCar car(options);
  // Per lap and corner (T1 … T5 lie in these stretches): where the brake first reaches 10 %,
  // and the slowest speed.
  constexpr double FROM[] = {50.0, 280.0, 440.0, 700.0, 820.0};
  constexpr double TO[] = {120.0, 330.0, 520.0, 740.0, 900.0};
  double brake_at[3][5] = {};
  double slowest[3][5] = {};
  std::vector<std::byte> block(SHARED_MEMORY_SIZE);
  for (int frame = 0; !car.finished() && frame < 240 * 60; ++frame) {
    car.advance(1.0 / 240.0);
    car.publish(block.data());
    const TelemetryFrame f = decode_shared_memory(block.data());
    if (f.current_lap < 1 || f.current_lap > 2) continue;
    for (int k = 0; k < 5; ++k) {
      if (f.lap_distance_m < FROM[k] || f.lap_distance_m > TO[k]) continue;
      double& at = brake_at[f.current_lap][k];
      if (at == 0.0 && f.brake >= 0.1) at = f.lap_distance_m;
      double& low = slowest[f.current_lap][k];
      if (low == 0.0 || f.speed_kmh < low) low = f.speed_kmh;
    }
  }
  for (int k = 0; k < 5; ++k) {
    SCOPED_TRACE("T" + std::to_string(k + 1));
    ASSERT_GT(brake_at[1][k], 0.0);
    ASSERT_GT(brake_at[2][k], 0.0);
    const double later = brake_at[2][k] - brake_at[1][k];
    // The brake reaches 10 % a little after the slowing begins, so the shift comes out a little
    // short of the one asked for.
    if (k == 0) {
      EXPECT_NEAR(later, 9.7, 1.0);
    } else if (k == 2) {
      EXPECT_NEAR(later, -13.2, 1.0);
    } else {
      EXPECT_NEAR(later, 0.0, 1.0);
    }
    EXPECT_NEAR(slowest[2][k], slowest[1][k], 1.0);
  }
}

}  // namespace
}  // namespace pistaro
