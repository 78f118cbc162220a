// The live path end to end on POSIX: pistaro-sim publishes, the reader follows it.
#ifndef _WIN32

#include <signal.h>
#include <sys/mman.h>
#include <sys/wait.h>
#include <unistd.h>

#include <gtest/gtest.h>

#include <algorithm>
#include <chrono>
#include <cmath>
#include <optional>
#include <sstream>
#include <string>
#include <thread>
#include <vector>

#include "app/check_mode.h"
#include "app/sim_process.h"
#include "core/telemetry/shared_memory.h"

namespace pistaro {
namespace {

using testing::start_sim;
using testing::wait_exit;
using testing::wait_exit_within;
using testing::wait_for_block;

std::string unique_name(const char* tag) { return testing::unique_block_name("simtest", tag); }

TEST(SimLive, ReaderFollowsALapFromTheMenusToTheLine) {
  if (std::string(PISTARO_SIM_BINARY).empty()) GTEST_SKIP() << "pistaro-sim not built";
  const std::string name = unique_name("lap");
  const pid_t sim = start_sim({"--name", name, "--track", "Test Ring", "--car", "Test Car",
                               "--length", "300", "--lap-time", "1.5", "--laps", "1",
                               "--invalid-lap", "1", "--menu-seconds", "0.3"});
  ASSERT_TRUE(wait_for_block(name));

  AMS2SharedMemoryReader reader(name);
  bool saw_menu = false, saw_brake = false, saw_full_throttle = false, saw_invalid = false;
  bool no_time_yet = true;  // before the first line the game reports -1, which shows as no time
  double last_distance = -1.0;
  bool distance_rises = true;
  std::int64_t last_sequence = -1;
  bool sequence_rises = true;
  TelemetryFrame after_line;
  const auto deadline = std::chrono::steady_clock::now() + std::chrono::seconds(10);
  while (std::chrono::steady_clock::now() < deadline) {
    const TelemetryFrame f = reader.read();
    if (f.connected && f.game_state == GAME_FRONT_END) saw_menu = true;
    if (f.driving() && f.current_lap == 1) {
      EXPECT_EQ(f.track, "Test Ring");
      EXPECT_EQ(f.car, "Test Car");
      // The counter may be odd: a read that lands inside an update twice keeps the odd value.
      sequence_rises &= f.sequence >= last_sequence;
      last_sequence = f.sequence;
      saw_brake |= f.brake > 0.12;
      saw_full_throttle |= f.throttle == 1.0;
      saw_invalid |= f.lap_invalidated;
      no_time_yet &= f.last_lap_time_s < 0.0 && f.best_lap_time_s < 0.0;
      distance_rises &= f.lap_distance_m >= last_distance;
      last_distance = f.lap_distance_m;
    }
    if (f.driving() && f.current_lap == 2) {
      after_line = f;
      break;
    }
    std::this_thread::sleep_for(std::chrono::milliseconds(5));
  }
  EXPECT_TRUE(saw_menu);
  EXPECT_TRUE(saw_brake);
  EXPECT_TRUE(saw_full_throttle);
  EXPECT_TRUE(saw_invalid);
  EXPECT_TRUE(distance_rises);
  EXPECT_TRUE(no_time_yet);
  EXPECT_TRUE(sequence_rises);
  EXPECT_GT(last_distance, 250.0);
  ASSERT_EQ(after_line.current_lap, 2);
  EXPECT_NEAR(after_line.last_lap_time_s, 1.5, 0.05);
  EXPECT_FALSE(after_line.lap_invalidated);
  EXPECT_LT(after_line.best_lap_time_s, 0.0);  // the only lap was invalid

  reader.close();
  EXPECT_EQ(wait_exit(sim), 0);  // ends by itself once the lap is done
  EXPECT_FALSE(shared_memory_exists(name));
}

TEST(SimLive, TerminationRemovesTheBlockAndTheNameIsNotShared) {
  if (std::string(PISTARO_SIM_BINARY).empty()) GTEST_SKIP() << "pistaro-sim not built";
  const std::string name = unique_name("term");
  const pid_t sim = start_sim({"--name", name});
  ASSERT_TRUE(wait_for_block(name));
  EXPECT_EQ(wait_exit(start_sim({"--name", name})), 1);  // refuses a block it does not own
  EXPECT_TRUE(shared_memory_exists(name));
  ::kill(sim, SIGTERM);
  EXPECT_EQ(wait_exit(sim), 0);
  EXPECT_FALSE(shared_memory_exists(name));
}

// The check against a real block: "Conectado" while the simulator writes it, the stale text and
// status 3 once it stands still (a game that froze, or a block or mirror left behind).
TEST(SimLive, CheckTellsALiveBlockFromOneThatStandsStill) {
  if (std::string(PISTARO_SIM_BINARY).empty()) GTEST_SKIP() << "pistaro-sim not built";
  const std::string name = unique_name("stall");
  const auto started = std::chrono::steady_clock::now();
  const pid_t sim = start_sim({"--name", name, "--stall-after", "1"});
  ASSERT_TRUE(wait_for_block(name));
  std::this_thread::sleep_for(std::chrono::milliseconds(300));  // its first records are in
  {
    AMS2SharedMemoryReader reader(name);
    std::ostringstream out;
    EXPECT_EQ(run_check_mode(reader, out, GameHost::WINDOWS), 0) << out.str();
    EXPECT_EQ(out.str().rfind("Conectado \u00b7 mmap size=20700 bytes\n", 0), 0u) << out.str();
  }
  std::this_thread::sleep_until(started + std::chrono::milliseconds(3500));
  {
    AMS2SharedMemoryReader reader(name);
    std::ostringstream out;
    EXPECT_EQ(run_check_mode(reader, out, GameHost::WINDOWS), 3) << out.str();
    EXPECT_EQ(out.str().rfind("Shared Memory encontrada, mas parada", 0), 0u) << out.str();
  }
  EXPECT_TRUE(shared_memory_exists(name));  // still there: only its counter stopped
  ::kill(sim, SIGTERM);
  EXPECT_EQ(wait_exit(sim), 0);
  EXPECT_FALSE(shared_memory_exists(name));
}

TEST(SimLive, BadValuesEndWithTwoAndPublishNothing) {
  if (std::string(PISTARO_SIM_BINARY).empty()) GTEST_SKIP() << "pistaro-sim not built";
  const std::string name = unique_name("bad");
  // Counts beyond the range of their integers, fractions of a count, infinities.
  const std::vector<std::vector<std::string>> cases = {
      {"--laps", "1e20"},    {"--laps", "1.5"},         {"--invalid-lap", "3e9"},
      {"--version", "5e9"},  {"--version", "-1"},       {"--length", "inf"},
      {"--lap-time", "inf"}, {"--menu-seconds", "nan"}, {"--laps"},
  };
  for (std::vector<std::string> args : cases) {
    args.insert(args.begin(), {"--name", name});
    EXPECT_EQ(wait_exit_within(start_sim(args), std::chrono::seconds(2)), 2) << args[2];
    // A run killed above leaves its block behind.
    if (shared_memory_exists(name)) ::shm_unlink(("/" + name).c_str());
  }
}

// The simulator's car drives a closed loop as long as the lap: from one frame to the next it
// moves about as far as the distance it covered (never further), and the line crossing brings it
// back to where the lap began.
TEST(SimLive, PositionsDrawAClosedLoopOfTheLapsLength) {
  if (std::string(PISTARO_SIM_BINARY).empty()) GTEST_SKIP() << "pistaro-sim not built";
  const std::string name = unique_name("map");
  const pid_t sim =
      start_sim({"--name", name, "--length", "600", "--lap-time", "3", "--laps", "1"});
  ASSERT_TRUE(wait_for_block(name));
  AMS2SharedMemoryReader reader(name);
  std::optional<TelemetryFrame> first, previous, after_line;
  double x0 = 1e9, x1 = -1e9, z0 = 1e9, z1 = -1e9;
  bool moves_within_the_distance = true;
  const auto deadline = std::chrono::steady_clock::now() + std::chrono::seconds(10);
  while (std::chrono::steady_clock::now() < deadline && !after_line) {
    const TelemetryFrame f = reader.read();
    if (f.driving() && f.position) {
      if (f.current_lap == 2) after_line = f;
      if (f.current_lap == 1) {
        if (!first) first = f;
        if (previous) {
          const double moved = std::hypot(f.position->x_m - previous->position->x_m,
                                          f.position->z_m - previous->position->z_m);
          // A read may land inside an update and mix two of them: one update's way of slack.
          moves_within_the_distance &= moved <= f.lap_distance_m - previous->lap_distance_m + 6.0;
        }
        previous = f;
        x0 = std::min(x0, f.position->x_m);
        x1 = std::max(x1, f.position->x_m);
        z0 = std::min(z0, f.position->z_m);
        z1 = std::max(z1, f.position->z_m);
      }
    }
    std::this_thread::sleep_for(std::chrono::milliseconds(3));
  }
  reader.close();
  ::kill(sim, SIGTERM);
  wait_exit(sim);
  ASSERT_TRUE(first && after_line);
  EXPECT_TRUE(moves_within_the_distance);
  // A loop of 600 m spans well over 100 m (a circle, the roundest, 191 m).
  EXPECT_GT(std::max(x1 - x0, z1 - z0), 120.0);
  const double back = std::hypot(after_line->position->x_m - first->position->x_m,
                                 after_line->position->z_m - first->position->z_m);
  EXPECT_LT(back, first->lap_distance_m + after_line->lap_distance_m + 1.0);
}

}  // namespace
}  // namespace pistaro

#endif  // _WIN32
