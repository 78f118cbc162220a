// Recordings of the simulator on POSIX: the file round trip, and a recorded lap replayed into the
// live path (real shared memory, the reader, the recorder and its library) giving the lap that
// the live run gave.
#ifndef _WIN32

#include <fcntl.h>
#include <signal.h>
#include <sys/mman.h>
#include <sys/resource.h>
#include <sys/wait.h>
#include <unistd.h>

#include <gtest/gtest.h>

#include <algorithm>
#include <cerrno>
#include <chrono>
#include <cmath>
#include <cstring>
#include <filesystem>
#include <fstream>
#include <iterator>
#include <optional>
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

// pistaro-sim with its standard output and error in `err`, and files it writes limited to
// `file_size_limit` bytes when given (a write past it fails as on a full disk).
pid_t start_sim_logged(std::vector<std::string> args, const fs::path& err,
                       std::optional<rlim_t> file_size_limit = std::nullopt) {
  args.insert(args.begin(), PISTARO_SIM_BINARY);
  std::vector<char*> argv;
  for (auto& a : args) argv.push_back(a.data());
  argv.push_back(nullptr);
  const pid_t pid = ::fork();
  if (pid == 0) {
    const int fd = ::open(err.c_str(), O_WRONLY | O_CREAT | O_TRUNC, 0600);
    if (fd >= 0) {
      ::dup2(fd, 1);
      ::dup2(fd, 2);
    }
    if (file_size_limit) {
      ::signal(SIGXFSZ, SIG_IGN);  // the write fails with EFBIG instead
      const rlimit limit{*file_size_limit, *file_size_limit};
      ::setrlimit(RLIMIT_FSIZE, &limit);
    }
    ::execv(argv[0], argv.data());
    ::_exit(127);
  }
  return pid;
}

// Whether the file comes to hold `text` within the time (a line the simulator prints).
bool wait_for_text(const fs::path& file, const std::string& text,
                   std::chrono::seconds limit = std::chrono::seconds(30)) {
  const auto deadline = std::chrono::steady_clock::now() + limit;
  while (std::chrono::steady_clock::now() < deadline) {
    std::ifstream in(file);
    const std::string said((std::istreambuf_iterator<char>(in)), std::istreambuf_iterator<char>());
    if (said.find(text) != std::string::npos) return true;
    std::this_thread::sleep_for(std::chrono::milliseconds(20));
  }
  return false;
}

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

// Damage anywhere in a recording (its frames are differences, so it would run on through every
// frame after it) refuses the whole file before anything is replayed; recordings of the older
// format without a checksum still replay.
TEST(SimRecording, DamagedRecordingsAreRefusedWhole) {
  TempDir dir;
  const fs::path good = dir.path() / "good.rec";
  {
    RecordingWriter writer(good.string());
    for (int i = 0; i < 120; ++i) writer.append(i * 0.016, record_of(2 * i, i * 0.5f).data());
    writer.finish();
  }
  EXPECT_NO_THROW(sim::verify_recording(good.string()));
  EXPECT_NO_THROW(sim::verify_recording((FIXTURE_DIR / "sim-lap.rec").string()));
  const std::string bytes = read_whole_file(good);
  ASSERT_GT(bytes.size(), 64u);
  const struct {
    const char* what;
    std::size_t at;
    unsigned char flip;
  } damages[] = {
      {"the checksum flag of the stream", 4, 0x04}, {"just after the header", 20, 0x01},
      {"a third in", bytes.size() / 3, 0x10},       {"the middle", bytes.size() / 2, 0x5A},
      {"near the end", bytes.size() - 12, 0x80},    {"the checksum itself", bytes.size() - 2, 0x01},
  };
  for (const auto& d : damages) {
    SCOPED_TRACE(d.what);
    std::string damaged = bytes;
    damaged[d.at] = static_cast<char>(damaged[d.at] ^ d.flip);
    const fs::path path = dir.path() / "damaged.rec";
    std::ofstream(path, std::ios::binary | std::ios::trunc) << damaged;
    try {
      sim::verify_recording(path.string());
      ADD_FAILURE() << "accepted";
    } catch (const std::runtime_error& e) {
      EXPECT_NE(std::string(e.what()).find("danificada"), std::string::npos) << e.what();
    }
  }

  // The simulator refuses it with the reason and never publishes its block.
  std::string damaged = bytes;
  damaged[bytes.size() / 2] = static_cast<char>(damaged[bytes.size() / 2] ^ 0x5A);
  const fs::path path = dir.path() / "damaged.rec";
  std::ofstream(path, std::ios::binary | std::ios::trunc) << damaged;
  const std::string name = unique_name("damaged");
  const fs::path err = dir.path() / "stderr.txt";
  const pid_t sim = start_sim_logged({"--replay", path.string(), "--name", name}, err);
  EXPECT_EQ(wait_exit(sim), 1);
  EXPECT_FALSE(shared_memory_exists(name));
  const std::string said = read_whole_file(err);
  EXPECT_NE(said.find("est\u00e1 danificada"), std::string::npos) << said;
}

// The writer's own failures: a target that cannot be created says why and leaves nothing; a
// recording cut off by a failed write (here the file-size limit, as a full disk fails it) is
// removed, never left behind as a file zstd cannot read.
TEST(SimRecording, FailedRecordingsSayWhyAndLeaveNoFile) {
  TempDir dir;
  const fs::path missing = dir.path() / "no-such-folder" / "session.rec";
  try {
    RecordingWriter writer(missing.string());
    ADD_FAILURE() << "created";
  } catch (const std::runtime_error& e) {
    EXPECT_NE(std::string(e.what()).find(std::strerror(ENOENT)), std::string::npos) << e.what();
  }

  const std::string name = unique_name("full");
  const pid_t publisher = start_sim({"--name", name, "--lap-time", "30"});
  ASSERT_TRUE(wait_for_block(name));
  const fs::path target = dir.path() / "session.rec";
  const fs::path err = dir.path() / "stderr.txt";
  const pid_t recorder = start_sim_logged({"--record", target.string(), "--name", name}, err,
                                          /*file_size_limit=*/256);
  // Recording (its compressor set up), then a second and a half of frames.
  EXPECT_TRUE(wait_for_text(err, "Ctrl+C to stop"));
  std::this_thread::sleep_for(std::chrono::milliseconds(1500));
  ::kill(recorder, SIGINT);
  EXPECT_EQ(wait_exit(recorder), 1);
  ::kill(publisher, SIGINT);
  wait_exit(publisher);
  const std::string said = read_whole_file(err);
  EXPECT_NE(said.find(std::strerror(EFBIG)), std::string::npos) << said;
  EXPECT_FALSE(fs::exists(target));
  EXPECT_FALSE(fs::exists(target.string() + ".part"));
}

// A block shrunk under the recorder (reading past its new end would fault) ends the recording
// with the frames it has, as a file that replays.
TEST(SimRecording, BlockShrunkWhileRecordingEndsTheRecordingCleanly) {
  const std::string name = unique_name("shrink");
  const std::string object = "/" + name;
  const int fd = ::shm_open(object.c_str(), O_CREAT | O_EXCL | O_RDWR, 0600);
  ASSERT_GE(fd, 0);
  ASSERT_EQ(::ftruncate(fd, static_cast<off_t>(SHARED_MEMORY_SIZE)), 0);
  void* view = ::mmap(nullptr, SHARED_MEMORY_SIZE, PROT_READ | PROT_WRITE, MAP_SHARED, fd, 0);
  ASSERT_NE(view, MAP_FAILED);
  auto* bytes = static_cast<std::byte*>(view);
  const std::vector<std::byte> first = record_of(2, 30.0f);
  std::memcpy(bytes, first.data(), SHARED_MEMORY_SIZE);
  const std::uint32_t version = SHARED_MEMORY_VERSION;
  std::memcpy(bytes + offsetof(SharedMemory, mVersion), &version, 4);

  TempDir dir;
  const fs::path target = dir.path() / "session.rec";
  const fs::path said = dir.path() / "said.txt";
  const pid_t recorder = start_sim_logged({"--record", target.string(), "--name", name}, said);
  EXPECT_TRUE(wait_for_text(said, "Ctrl+C to stop"));
  for (std::uint32_t sequence = 4; sequence < 84; sequence += 2) {
    std::this_thread::sleep_for(std::chrono::milliseconds(25));
    std::memcpy(bytes + offsetof(SharedMemory, mSequenceNumber), &sequence, 4);
  }
  ASSERT_EQ(::ftruncate(fd, 4096), 0);
  const int status = testing::wait_exit_within(recorder, std::chrono::seconds(10));
  ::munmap(view, SHARED_MEMORY_SIZE);
  ::close(fd);
  ::shm_unlink(object.c_str());
  EXPECT_EQ(status, 0) << "-1: killed by a signal";
  ASSERT_TRUE(fs::exists(target));
  EXPECT_NO_THROW(sim::verify_recording(target.string()));
  RecordingReader reader(target.string());
  int frames = 0;
  while (reader.next()) ++frames;
  EXPECT_GE(frames, 2);
  EXPECT_TRUE(wait_for_text(said, "encolheu"));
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
