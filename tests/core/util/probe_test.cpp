#include "core/util/probe.h"

#include <chrono>
#include <thread>

#include <gtest/gtest.h>

namespace pistaro {
namespace {

TEST(ScopedProbe, TimesItsScopeIntoTheSeriesOrNothingWithout) {
  ProbeTimes times("tick", 4);
  { const ScopedProbe probe(nullptr); }
  EXPECT_EQ(times.runs(), 0u);
  {
    const ScopedProbe probe(&times);
    std::this_thread::sleep_for(std::chrono::milliseconds(3));
  }
  {
    const ScopedProbe probe(&times);
    // Busy for a while: the thread's CPU clock moves only while it runs, and on Windows only in
    // steps of the scheduler's tick (10 to 16 ms), so the busy stretch spans several of them.
    const auto until = std::chrono::steady_clock::now() + std::chrono::milliseconds(60);
    while (std::chrono::steady_clock::now() < until) {
    }
  }
  ASSERT_EQ(times.runs(), 2u);
  ASSERT_EQ(times.cpu_us.size(), 2u);
  EXPECT_GE(times.wall_us[0], 3000.0f);
  EXPECT_LT(times.cpu_us[0], times.wall_us[0]) << "asleep, the thread used less CPU than time";
  EXPECT_GE(times.wall_us[1], 3000.0f);
  EXPECT_GT(times.cpu_us[1], 1000.0f) << "busy, it used CPU";
  times.clear();
  EXPECT_EQ(times.runs(), 0u);
  EXPECT_TRUE(times.cpu_us.empty());
}

TEST(ScopedProbe, LinesGiveWallAndCpuTimesWithOneDecimal) {
  ProbeTimes times("paint");
  EXPECT_EQ(probe_lines(times), "paint-us\npaint-cpu-us\n");
  times.wall_us = {12.34f, 7.0f};
  times.cpu_us = {10.06f, 6.5f};
  EXPECT_EQ(probe_lines(times), "paint-us 12.3 7.0\npaint-cpu-us 10.1 6.5\n");
}

}  // namespace
}  // namespace pistaro
