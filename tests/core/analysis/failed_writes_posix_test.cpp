// The live path when nothing can be written: a child runs out of file size (RLIMIT_FSIZE) or finds
// its folders read-only. The old files must stay as they were, and the recorder must finish the
// lap, hand it to the uploader and keep it as the reference in memory.
#include <sched.h>
#include <signal.h>
#include <sys/resource.h>
#include <sys/wait.h>
#include <unistd.h>

#include <gtest/gtest.h>

#include <algorithm>
#include <csignal>
#include <cstdio>
#include <filesystem>
#include <functional>
#include <memory>
#include <optional>
#include <string>
#include <utility>
#include <vector>

#include "core/analysis/lap_recorder.h"
#include "core/league/lap_uploader.h"
#include "core/library/reference_shelf.h"
#include "core/library/storage.h"
#include "core/session/lap_outlet.h"
#include "core/telemetry/telemetry_frame.h"
#include "core/util/atomic_file.h"
#include "test_support/crash_files.h"

namespace pistaro::crash {
namespace {

// Takes the laps the recorder hands over, as the site would, and reports them sent.
class RecordingUploader final : public LapUploader {
 public:
  void submit(UploadJob job) override {
    laps.push_back(std::move(job.lap));
    status_ = "Enviado ao site · " + job.pilot_name;
  }
  std::optional<std::string> take_status() override { return std::exchange(status_, std::nullopt); }
  std::vector<LapPtr> laps;

 private:
  std::optional<std::string> status_;
};

TelemetryFrame frame_at(std::int64_t lap, double distance_m, double time_s, double last_lap_s) {
  TelemetryFrame f;
  f.connected = true;
  f.game_state = GAME_INGAME_PLAYING;
  f.version = 14;
  f.track = TRACK;
  f.car = CAR;
  f.track_length_m = 4000.0;
  f.current_lap = lap;
  f.lap_distance_m = distance_m;
  f.current_time_s = time_s;
  f.last_lap_time_s = last_lap_s;
  f.speed_kmh = 150.0;
  f.speed_mps = 150.0 / 3.6;
  f.throttle = distance_m < 2000.0 ? 1.0 : 0.0;
  f.brake = distance_m < 2000.0 ? 0.0 : 0.5;
  f.gear = 4;
  f.rpm = 7000.0;
  return f;
}

// Every write of the program fails in the child; the old files must stay as they were, and the
// recorder must finish a lap, upload it and keep it as the reference in memory.
std::string writes_fail_and_live_path_goes_on(const AppFiles& files, const std::string& pilot_id) {
  std::string problem;
  const auto expect_failure = [&](const char* what, const std::function<void()>& write) {
    try {
      write();
      problem += std::string(what) + " succeeded; ";
    } catch (const std::exception&) {
    }
  };
  TelemetryStore store(files.data_dir);
  expect_failure("reference write",
                 [&] { write_file_atomic(files.reference, lap_document_text(generation_lap(1))); });
  expect_failure("save_lap", [&] {
    store.save_lap(generation_lap(1), {.pilot_id = "", .label = "", .lap_id = LAP_ID});
  });
  expect_failure("new library lap", [&] { store.save_lap(generation_lap(1)); });
  expect_failure("assign_lap_pilot", [&] { store.assign_lap_pilot(LAP_ID, "x"); });
  expect_failure("update_pilot", [&] {
    PilotChanges changes;
    changes.notes = "changed";
    store.update_pilot(pilot_id, changes);
  });
  expect_failure("create_pilot", [&] { store.create_pilot("Other"); });

  auto uploader = std::make_shared<RecordingUploader>();
  LapOutletOptions options;
  options.library_dir = files.data_dir;
  options.pilot_id = pilot_id;
  options.pilot_name = "Piloto_1";
  options.site_url = "http://127.0.0.1:9";
  options.uploader = uploader;
  options.references = std::make_shared<ReferenceShelf>(files.laps_dir);
  auto outlet = std::make_shared<LapOutlet>(options);
  LapRecorder recorder(options.references, 80, outlet);
  // One lap of 4,000 m in 100 s, then the next lap with the game's official time.
  for (int i = 0; i < 400; ++i) recorder.update(frame_at(1, i * 10.0, i * 0.25, 0.0));
  for (int i = 0; i < 30; ++i) recorder.update(frame_at(2, 5.0 + i * 10.0, i * 0.25, 100.0));

  const LapPtr lap = recorder.last_completed();
  if (!lap) return problem + "the lap was not completed";
  if (lap->lap_time_s != 100.0) problem += "lap time " + std::to_string(lap->lap_time_s) + "; ";
  if (uploader->laps.size() != 1 || uploader->laps.front() != lap)
    problem += "the lap was not handed to the uploader; ";
  if (recorder.reference() != lap) problem += "the lap is not the reference in memory; ";
  if (!recorder.reference_channels().ready()) problem += "the reference channels are not ready; ";
  if (recorder.current_samples().size() < 20) problem += "the next lap is not being recorded; ";
  if (outlet->last_upload_status().empty()) problem += "no upload status; ";
  return problem;
}

struct Snapshot {
  std::string reference, library_lap, registry;
  std::vector<fs::path> library_files;
  bool operator==(const Snapshot&) const = default;
};

Snapshot snapshot(const AppFiles& files) {
  Snapshot s{read_whole_file(files.reference),
             read_whole_file(files.library_lap),
             read_whole_file(files.registry),
             {}};
  for (const auto& entry : fs::directory_iterator(files.data_dir / "laps"))
    s.library_files.push_back(entry.path());
  for (const auto& entry : fs::directory_iterator(files.laps_dir))
    s.library_files.push_back(entry.path());
  std::sort(s.library_files.begin(), s.library_files.end());
  return s;
}

TEST(CrashSafety, FullDiskKeepsOldFilesAndTheLapInMemory) {
  ScratchDir dir;
  const AppFiles files(dir.path());
  const std::string pilot_id = set_up_files(files);
  const Snapshot before = snapshot(files);

  const ChildResult child = run_child([&] {
    // The write that crosses the limit fails with EFBIG instead of killing the process.
    std::signal(SIGXFSZ, SIG_IGN);
    const rlimit limit{64, 64};
    if (::setrlimit(RLIMIT_FSIZE, &limit) != 0) return std::string("setrlimit failed");
    return writes_fail_and_live_path_goes_on(files, pilot_id);
  });
  EXPECT_TRUE(WIFEXITED(child.status) && WEXITSTATUS(child.status) == 0) << child.problem;
  EXPECT_EQ(child.problem, "");
  // Old contents intact, and the failed writes removed their temporaries.
  EXPECT_TRUE(snapshot(files) == before);
  EXPECT_EQ(temporaries(dir.path()).size(), 0u);
}

TEST(CrashSafety, ReadOnlyFoldersKeepOldFilesAndTheLapInMemory) {
  ScratchDir dir;
  const AppFiles files(dir.path());
  const std::string pilot_id = set_up_files(files);
  const Snapshot before = snapshot(files);
  for (const fs::path& folder : {files.laps_dir, files.data_dir, files.data_dir / "laps"})
    fs::permissions(folder, fs::perms::owner_read | fs::perms::owner_exec | fs::perms::group_read |
                                fs::perms::group_exec | fs::perms::others_read |
                                fs::perms::others_exec);

  const ChildResult child = run_child([&] {
    // Root writes through permission bits. In a user namespace of its own, with no user mapped,
    // the child no longer owns the folders and the bits hold for it too.
    if (::geteuid() == 0 && ::unshare(CLONE_NEWUSER) != 0)
      return std::string("SKIP: running as root and cannot enter a user namespace");
    const fs::path probe = files.laps_dir / "probe";
    if (FILE* f = std::fopen(probe.c_str(), "w")) {
      std::fclose(f);
      return std::string("SKIP: the folder stays writable");
    }
    return writes_fail_and_live_path_goes_on(files, pilot_id);
  });
  if (child.problem.rfind("SKIP:", 0) == 0) GTEST_SKIP() << child.problem;
  EXPECT_TRUE(WIFEXITED(child.status) && WEXITSTATUS(child.status) == 0) << child.problem;
  EXPECT_EQ(child.problem, "");
  EXPECT_TRUE(snapshot(files) == before);
  EXPECT_EQ(temporaries(dir.path()).size(), 0u);
}

}  // namespace
}  // namespace pistaro::crash
