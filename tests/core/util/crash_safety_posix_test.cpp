// Crash safety of the files the live path writes: reference laps, library laps and the pilot
// registry. Children write them in a loop and are killed with SIGKILL at random moments, or run
// out of file size, or find their folder read-only; afterwards every file must parse and hold
// either its old or its new content.
#include <sched.h>
#include <signal.h>
#include <sys/resource.h>
#include <sys/stat.h>
#include <sys/wait.h>
#include <unistd.h>

#include <gtest/gtest.h>

#include <algorithm>
#include <cerrno>
#include <chrono>
#include <cstdint>
#include <cstdio>
#include <filesystem>
#include <fstream>
#include <functional>
#include <memory>
#include <optional>
#include <random>
#include <string>
#include <system_error>
#include <vector>

#include "core/analysis/lap_data.h"
#include "core/analysis/lap_document.h"
#include "core/util/atomic_file.h"
#include "test_support/temp_dir.h"

namespace pistaro {
namespace {

namespace fs = std::filesystem;

// Generation g of a lap: its time is g seconds, so the file tells which write it came from.
LapData generation_lap(std::int64_t g, int samples = 400) {
  LapData lap;
  lap.track = "Interlagos";
  lap.car = "Stock Car";
  lap.lap_time_s = static_cast<double>(g);
  lap.created_at = 1.7e9 + static_cast<double>(g);
  lap.samples.reserve(static_cast<std::size_t>(samples));
  for (int i = 0; i < samples; ++i) {
    const double d = i * 10.0;
    lap.samples.push_back(Sample{d, i * 0.1, 100.0 + i % 50, (i % 10) / 10.0, (i % 7) / 7.0, -0.25,
                                 1 + i % 6, 5000.0 + i});
  }
  lap.max_speed_kmh = 149.0;
  return lap;
}

// A fresh folder on tmpfs (/dev/shm) when there is one: without the wait for the disk in fsync a
// write takes a fraction of a millisecond, so random kills land in every step of it (open, write,
// flush, rename) and 200 of them take seconds. Elsewhere the system's temporary folder.
class KillDir {
 public:
  KillDir() {
    std::random_device rd;
    const fs::path base =
        fs::is_directory("/dev/shm") ? fs::path("/dev/shm") : fs::temp_directory_path();
    for (;;) {
      path_ = base / ("pistaro-crash-" + std::to_string(rd()) + std::to_string(rd()));
      if (fs::create_directory(path_)) break;
    }
  }
  ~KillDir() {
    std::error_code ignored;
    fs::remove_all(path_, ignored);
  }
  const fs::path& path() const noexcept { return path_; }

 private:
  fs::path path_;
};

// Median time of a few calls of `write`, to spread the kills over the time a write takes.
std::chrono::microseconds write_time(const std::function<void()>& write) {
  std::vector<std::chrono::microseconds> times;
  for (int i = 0; i < 5; ++i) {
    const auto start = std::chrono::steady_clock::now();
    write();
    times.push_back(std::chrono::duration_cast<std::chrono::microseconds>(
        std::chrono::steady_clock::now() - start));
  }
  std::sort(times.begin(), times.end());
  return times[2];
}

// Runs `body` in a forked child and returns its wait status. The child never returns into the
// test framework: it ends with _exit (0 when `body` returns true).
int run_child(const std::function<bool()>& body,
              const std::function<void(pid_t)>& while_running = {}) {
  const pid_t pid = ::fork();
  if (pid < 0) ADD_FAILURE() << "fork failed";
  if (pid == 0) {
    bool ok = false;
    try {
      ok = body();
    } catch (...) {
      ok = false;
    }
    ::_exit(ok ? 0 : 1);
  }
  if (while_running) while_running(pid);
  int status = 0;
  while (::waitpid(pid, &status, 0) < 0 && errno == EINTR) {
  }
  return status;
}

// The generation held by a reference file, checked against its canonical text.
std::optional<std::int64_t> reference_generation(const fs::path& path, std::string* problem) {
  const std::string text = read_whole_file(path);
  LapData lap;
  try {
    lap = parse_lap_document(text);
  } catch (const std::exception& e) {
    *problem = std::string("does not parse: ") + e.what();
    return std::nullopt;
  }
  const auto g = static_cast<std::int64_t>(lap.lap_time_s);
  if (text != lap_document_text(generation_lap(g))) {
    *problem = "content is not generation " + std::to_string(g);
    return std::nullopt;
  }
  return g;
}

// Temporaries of write_file_atomic: hidden files holding ".tmp-".
std::vector<fs::path> temporaries(const fs::path& dir) {
  std::vector<fs::path> found;
  for (const auto& entry : fs::recursive_directory_iterator(dir)) {
    const std::string name = entry.path().filename().string();
    if (name.find(".tmp-") != std::string::npos) found.push_back(entry.path());
  }
  return found;
}

TEST(CrashSafety, ReferenceFileSurvivesSigkillMidWrite) {
  KillDir dir;
  const fs::path ref = dir.path() / "laps" / "Interlagos__Stock_Car.json";
  fs::create_directories(ref.parent_path());
  const auto per_write =
      write_time([&] { write_file_atomic(ref, lap_document_text(generation_lap(-1))); });
  write_file_atomic(ref, lap_document_text(generation_lap(0)));

  // Kills from before the child's first write to several writes later.
  std::mt19937 rng(12345);
  std::uniform_int_distribution<long> delay_us(0, 300 + 6 * per_write.count());
  std::int64_t last = 0;
  int kills = 0, advanced = 0;
  for (int round = 1; round <= 200; ++round) {
    // A killed write leaves its temporary behind. No reader may take it for a lap file; it is
    // cleared here because forked children share the parent's temporary names, where a restarted
    // program would draw new ones.
    for (const fs::path& tmp : temporaries(dir.path())) {
      ASSERT_NE(tmp.extension(), ".json") << tmp;
      fs::remove(tmp);
    }
    const std::int64_t base = round * 1000000LL;
    const int status = run_child(
        [&] {
          for (std::int64_t g = base + 1;; ++g)
            write_file_atomic(ref, lap_document_text(generation_lap(g)));
          return true;
        },
        [&](pid_t pid) {
          ::usleep(static_cast<useconds_t>(delay_us(rng)));
          ::kill(pid, SIGKILL);
        });
    ASSERT_TRUE(WIFSIGNALED(status) && WTERMSIG(status) == SIGKILL) << "round " << round;
    ++kills;
    std::string problem;
    const auto g = reference_generation(ref, &problem);
    ASSERT_TRUE(g.has_value()) << "round " << round << ": " << problem;
    // The old content (the last generation seen) or one this child wrote.
    ASSERT_TRUE(*g == last || (*g > base && *g < base + 1000000)) << *g << " after " << last;
    if (*g != last) ++advanced;
    last = *g;
  }
  EXPECT_EQ(kills, 200);
  // The kills must have landed while writes went on, not all before the first one.
  EXPECT_GT(advanced, 20);
  std::fprintf(stderr, "kills %d, new content %d, write %ld us\n", kills, advanced,
               static_cast<long>(per_write.count()));
  RecordProperty("kills", kills);
  RecordProperty("rounds_with_new_content", advanced);
}

}  // namespace
}  // namespace pistaro
