// Recordings of the simulator on POSIX: the file round trip, and a recorded lap replayed into the
// live path (real shared memory, the reader, the recorder and its library) giving the lap that
// the live run gave.
#ifndef _WIN32

#include <signal.h>
#include <sys/wait.h>
#include <unistd.h>

#include <gtest/gtest.h>

#include <algorithm>
#include <chrono>
#include <cmath>
#include <cstring>
#include <filesystem>
#include <fstream>
#include <string>
#include <thread>
#include <vector>

#include "app/sim_process.h"
#include "core/analysis/lap_document.h"
#include "core/analysis/lap_recorder.h"
#include "core/library/reference_shelf.h"
#include "core/session/lap_outlet.h"
#include "core/telemetry/shared_memory.h"
#include "core/util/atomic_file.h"
#include "test_support/temp_dir.h"
#include "tools/sim/sim_recording.h"

namespace pistaro {
namespace {

namespace fs = std::filesystem;
using sim::RecordedFrame;
using sim::RecordingReader;
using sim::RecordingWriter;
using testing::start_sim;
using testing::wait_exit;
using testing::wait_for_block;

std::string unique_name(const char* tag) { return testing::unique_block_name("rectest", tag); }

const fs::path FIXTURE_DIR = fs::path(PISTARO_TEST_FIXTURES) / "recordings";

std::vector<std::byte> record_of(std::uint32_t sequence, float speed) {
  std::vector<std::byte> r(SHARED_MEMORY_SIZE, std::byte{0});
  std::memcpy(r.data() + offsetof(SharedMemory, mSequenceNumber), &sequence, 4);
  std::memcpy(r.data() + offsetof(SharedMemory, mSpeed), &speed, 4);
  return r;
}

TEST(SimRecording, FramesComeBackExactlyWithTheirTimes) {
  TempDir dir;
  const std::string path = (dir.path() / "session.rec").string();
  std::vector<std::pair<double, std::vector<std::byte>>> frames;
  // The first frame against zeros, a repeat (all-zero difference), a record full of ones.
  frames.emplace_back(0.0, record_of(2, 10.0f));
  frames.emplace_back(0.016, record_of(2, 10.0f));
  frames.emplace_back(0.033, std::vector<std::byte>(SHARED_MEMORY_SIZE, std::byte{0xFF}));
  for (int i = 0; i < 200; ++i) frames.emplace_back(0.05 + i * 0.016, record_of(4 + 2 * i, i));
  {
    RecordingWriter writer(path);
    for (const auto& [t, r] : frames) writer.append(t, r.data());
    writer.finish();
  }
  RecordingReader reader(path);
  for (const auto& [t, r] : frames) {
    const std::optional<RecordedFrame> got = reader.next();
    ASSERT_TRUE(got.has_value());
    EXPECT_EQ(got->time_s, t);
    EXPECT_EQ(got->record, r);
  }
  EXPECT_FALSE(reader.next().has_value());
  EXPECT_FALSE(reader.next().has_value());
}

TEST(SimRecording, BadFilesAreRefusedNotReplayedAsGarbage) {
  TempDir dir;
  const fs::path good = dir.path() / "good.rec";
  {
    RecordingWriter writer(good.string());
    for (int i = 0; i < 50; ++i) writer.append(i * 0.016, record_of(2 * i, i).data());
    writer.finish();
  }
  const std::string bytes = read_whole_file(good);
  const auto write = [&](const char* name, const std::string& content) {
    const fs::path p = dir.path() / name;
    std::ofstream(p, std::ios::binary) << content;
    return p.string();
  };
  // Not a recording at all: refused when opened.
  for (const std::string& path :
       {write("text.rec", "just text\n"), write("empty.rec", ""), (dir.path() / "none").string()}) {
    EXPECT_THROW(RecordingReader{path}, std::runtime_error) << path;
  }
  // Cut short, or damaged inside: the frames before the damage, then an error, never a frame
  // made of the wrong bytes.
  std::string damaged = bytes;
  damaged[damaged.size() / 2] = static_cast<char>(damaged[damaged.size() / 2] ^ 0x5A);
  for (const std::string& path :
       {write("cut.rec", bytes.substr(0, bytes.size() - 40)), write("damaged.rec", damaged)}) {
    RecordingReader reader(path);
    int frames = 0;
    EXPECT_THROW(
        {
          while (std::optional<RecordedFrame> f = reader.next()) {
            EXPECT_EQ(f->record, record_of(2 * frames, frames));
            ++frames;
          }
        },
        std::runtime_error)
        << path;
    EXPECT_LT(frames, 50) << path;
  }
}

// The live path as the overlay runs it, a frame per tick, until the publisher ends; returns the
// library laps it stored.
std::vector<LapData> drive_live_path(const std::string& name, pid_t publisher, const fs::path& root,
                                     std::chrono::milliseconds tick) {
  // The overlay's outlet without an uploader: laps reach the library and nothing is posted.
  LapOutletOptions options;
  options.library_dir = root / "data";
  options.pilot_name = "RecPilot";
  options.references = std::make_shared<ReferenceShelf>(root / "laps");
  LapRecorder recorder(options.references, 80, std::make_shared<LapOutlet>(options));
  AMS2SharedMemoryReader reader(name);
  int status = 0;
  int after_end = 0;
  // A few more ticks after the publisher ends: its last frames may still be pending.
  while (after_end < 20) {
    recorder.update(reader.read());
    if (after_end > 0 || ::waitpid(publisher, &status, WNOHANG) == publisher) ++after_end;
    std::this_thread::sleep_for(tick);
  }
  reader.close();
  std::vector<LapData> laps;
  if (fs::exists(root / "data" / "laps")) {
    for (const auto& entry : fs::directory_iterator(root / "data" / "laps")) {
      laps.push_back(parse_lap_document(read_whole_file(entry.path())));
    }
  }
  return laps;
}

void expect_same_lap(const LapData& replayed, const LapData& live) {
  EXPECT_EQ(replayed.track, live.track);
  EXPECT_EQ(replayed.car, live.car);
  EXPECT_EQ(replayed.lap_time_s, live.lap_time_s);  // the game's official time, to the ms
  ASSERT_GE(replayed.samples.size(), 80u);
  EXPECT_NEAR(replayed.max_speed_kmh, live.max_speed_kmh, 2.0);
  // The ticks fall on other frames of the same drive: wherever both have samples close to the
  // same distance, each replayed value lies within the live trace's values around it (pedals
  // step at the corners, so a sample may fall on either side of a step).
  const auto within = [&](double value, std::size_t j, double Sample::*channel, double tol) {
    double low = live.samples[j].*channel, high = low;
    for (std::size_t k = j > 0 ? j - 1 : 0; k <= std::min(j + 1, live.samples.size() - 1); ++k) {
      low = std::min(low, live.samples[k].*channel);
      high = std::max(high, live.samples[k].*channel);
    }
    return value >= low - tol && value <= high + tol;
  };
  int compared = 0;
  std::size_t j = 0;
  for (const Sample& s : replayed.samples) {
    while (j + 1 < live.samples.size() && std::abs(live.samples[j + 1].distance_m - s.distance_m) <=
                                              std::abs(live.samples[j].distance_m - s.distance_m)) {
      ++j;
    }
    if (std::abs(live.samples[j].distance_m - s.distance_m) > 0.5) continue;
    ++compared;
    EXPECT_TRUE(within(s.speed_kmh, j, &Sample::speed_kmh, 2.0)) << s.distance_m;
    EXPECT_TRUE(within(s.throttle, j, &Sample::throttle, 0.05)) << s.distance_m;
    EXPECT_TRUE(within(s.brake, j, &Sample::brake, 0.05)) << s.distance_m;
  }
  EXPECT_GT(compared, static_cast<int>(live.samples.size()) / 4);
}

// The recorded lap, four times as fast and read four times as often, is the live run's lap.
TEST(SimRecording, ReplayedLapIsTheLiveRunsLap) {
  const std::string name = unique_name("replay");
  TempDir dir;
  const pid_t sim = start_sim(
      {"--replay", (FIXTURE_DIR / "sim-lap.rec").string(), "--speed", "4", "--name", name});
  ASSERT_TRUE(wait_for_block(name));
  const std::vector<LapData> laps =
      drive_live_path(name, sim, dir.path(), std::chrono::milliseconds(8));
  ASSERT_EQ(laps.size(), 1u);
  const LapData live = parse_lap_document(read_whole_file(FIXTURE_DIR / "sim-lap.live.json"));
  expect_same_lap(laps[0], live);
  EXPECT_FALSE(shared_memory_exists(name));  // the replay removed its block at the end
}

// Makes the two fixtures above: a live lap of the simulator read by the live path at the
// overlay's 33 ms tick, recorded by `pistaro-sim --record` at the same time. Run by hand with
// --gtest_also_run_disabled_tests --gtest_filter='*MakeFixture*'.
TEST(SimRecording, DISABLED_MakeFixture) {
  const std::string name = unique_name("fixture");
  const pid_t sim =
      start_sim({"--name", name, "--track", "Rec Ring", "--car", "Rec Car", "--length", "1000",
                 "--lap-time", "21.5", "--laps", "1", "--menu-seconds", "0.5"});
  ASSERT_TRUE(wait_for_block(name));
  const fs::path recording = FIXTURE_DIR / "sim-lap.rec";
  const pid_t recorder = start_sim({"--record", recording.string(), "--name", name});
  TempDir dir;
  const std::vector<LapData> laps =
      drive_live_path(name, sim, dir.path(), std::chrono::milliseconds(33));
  EXPECT_EQ(wait_exit(recorder), 0);
  ASSERT_EQ(laps.size(), 1u);
  for (const auto& entry : fs::directory_iterator(dir.path() / "data" / "laps")) {
    fs::copy_file(entry.path(), FIXTURE_DIR / "sim-lap.live.json",
                  fs::copy_options::overwrite_existing);
  }
}

}  // namespace
}  // namespace pistaro

#endif  // _WIN32
