#pragma once
// Helpers of the crash-safety tests: generations of the files the program writes, a scratch
// application folder, and children run with fork whose problems come back through a pipe.
#include <sys/wait.h>
#include <unistd.h>

#include <algorithm>
#include <cerrno>
#include <cstdint>
#include <filesystem>
#include <functional>
#include <random>
#include <string>
#include <system_error>
#include <vector>

#include "core/analysis/lap_data.h"
#include "core/analysis/lap_document.h"
#include "core/library/storage.h"
#include "core/util/atomic_file.h"

namespace pistaro::crash {

namespace fs = std::filesystem;

constexpr char TRACK[] = "Interlagos";
constexpr char CAR[] = "Stock Car";
constexpr char LAP_ID[] = "fixed";
constexpr std::int64_t ROUND_SPAN = 1000000;

// Generation g of a lap: its time is g seconds, so a file tells which write it came from.
inline LapData generation_lap(std::int64_t g) {
  LapData lap;
  lap.track = TRACK;
  lap.car = CAR;
  lap.lap_time_s = static_cast<double>(g);
  lap.created_at = 1.7e9 + static_cast<double>(g);
  for (int i = 0; i < 400; ++i) {
    lap.samples.push_back(Sample{i * 10.0, i * 0.1, 100.0 + i % 50, (i % 10) / 10.0, (i % 7) / 7.0,
                                 -0.25, 1 + i % 6, 5000.0 + i});
  }
  lap.max_speed_kmh = 149.0;
  return lap;
}

inline std::string gen_text(std::int64_t g) { return "gen " + std::to_string(g); }

// A fresh folder on tmpfs (/dev/shm) when there is one: without the wait for the disk in fsync a
// write takes about a millisecond, so random kills land in every step of it (open, write, flush,
// rename) and 200 of them take seconds. Elsewhere the system's temporary folder.
class ScratchDir {
 public:
  ScratchDir() {
    std::random_device rd;
    const fs::path base =
        fs::is_directory("/dev/shm") ? fs::path("/dev/shm") : fs::temp_directory_path();
    for (;;) {
      path_ = base / ("pistaro-crash-" + std::to_string(rd()) + std::to_string(rd()));
      if (fs::create_directory(path_)) break;
    }
  }
  ~ScratchDir() {
    std::error_code ignored;
    for (const fs::path& dir : {path_ / "laps", path_ / "data", path_ / "data" / "laps"})
      fs::permissions(dir, fs::perms::owner_all, fs::perm_options::add, ignored);
    fs::remove_all(path_, ignored);
  }
  ScratchDir(const ScratchDir&) = delete;
  ScratchDir& operator=(const ScratchDir&) = delete;

  const fs::path& path() const noexcept { return path_; }

 private:
  fs::path path_;
};

// The application folder's layout: laps/ for reference files, data/ for the library.
struct AppFiles {
  explicit AppFiles(const fs::path& root)
      : laps_dir(root / "laps"),
        data_dir(root / "data"),
        // The name the pair's reference file had before the digest, which the shelf still reads.
        reference(laps_dir / "Interlagos__Stock_Car.json"),
        library_lap(data_dir / "laps" / (std::string(LAP_ID) + ".json")),
        registry(data_dir / "pilots.json") {}
  fs::path laps_dir, data_dir, reference, library_lap, registry;
};

// One generation of every file, in the order the program writes them.
inline void write_generation(const AppFiles& files, TelemetryStore& store,
                             const std::string& pilot_id, std::int64_t g, bool create_pilots) {
  const std::string gs = std::to_string(g);
  write_file_atomic(files.reference, lap_document_text(generation_lap(g)));
  store.save_lap(generation_lap(g),
                 {.pilot_id = "saved-" + gs, .label = gen_text(g), .lap_id = LAP_ID});
  store.assign_lap_pilot(LAP_ID, "owner-" + gs);
  PilotChanges changes;
  changes.notes = gen_text(g);
  store.update_pilot(pilot_id, changes);
  if (create_pilots && g % 8 == 0) store.create_pilot("P" + gs);
}

// Temporaries of write_file_atomic: hidden files holding ".tmp-".
inline std::vector<fs::path> temporaries(const fs::path& dir) {
  std::vector<fs::path> found;
  for (const auto& entry : fs::recursive_directory_iterator(dir)) {
    if (entry.path().filename().string().find(".tmp-") != std::string::npos)
      found.push_back(entry.path());
  }
  return found;
}

// Runs `body` in a forked child, which never returns into the test framework: it ends with
// _exit, 0 when `body` gave no problem. The child's problem text comes back through a pipe.
struct ChildResult {
  int status = 0;
  std::string problem;
};
inline ChildResult run_child(const std::function<std::string()>& body,
                             const std::function<void(pid_t)>& while_running = {}) {
  int fds[2];
  if (::pipe(fds) != 0) return {-1, "pipe failed"};
  const pid_t pid = ::fork();
  if (pid < 0) return {-1, "fork failed"};
  if (pid == 0) {
    ::close(fds[0]);
    std::string problem;
    try {
      problem = body();
    } catch (const std::exception& e) {
      problem = std::string("child failed: ") + e.what();
    } catch (...) {
      problem = "child failed";
    }
    if (!problem.empty()) (void)!::write(fds[1], problem.data(), problem.size());
    ::_exit(problem.empty() ? 0 : 1);
  }
  ::close(fds[1]);
  if (while_running) while_running(pid);
  ChildResult result;
  char buffer[4096];
  for (ssize_t n; (n = ::read(fds[0], buffer, sizeof buffer)) != 0;) {
    if (n < 0 && errno == EINTR) continue;
    if (n < 0) break;
    result.problem.append(buffer, static_cast<std::size_t>(n));
  }
  ::close(fds[0]);
  while (::waitpid(pid, &result.status, 0) < 0 && errno == EINTR) {
  }
  return result;
}

// Generation 0 of every file, and the main pilot's id.
inline std::string set_up_files(const AppFiles& files) {
  fs::create_directories(files.laps_dir);
  TelemetryStore store(files.data_dir);
  const std::string id = store.create_pilot("Main").id;
  write_generation(files, store, id, 0, false);
  return id;
}

}  // namespace pistaro::crash
