// Crash safety of the files the program writes: reference laps, library laps and the pilot
// registry. A child writes them in a loop and is killed with SIGKILL at random moments, 200
// times; after each kill every file must parse and hold either its old or its new content, and
// the registry must keep every pilot it had.
#include <signal.h>
#include <sys/wait.h>
#include <unistd.h>

#include <gtest/gtest.h>

#include <algorithm>
#include <cerrno>
#include <chrono>
#include <cstdint>
#include <cstdio>
#include <filesystem>
#include <functional>
#include <optional>
#include <random>
#include <set>
#include <string>
#include <vector>

#include "core/analysis/lap_document.h"
#include "core/library/storage.h"
#include "core/library/store_detail.h"
#include "core/util/atomic_file.h"
#include "test_support/crash_files.h"

namespace pistaro::crash {
namespace {

// What the files held at the last check.
struct Seen {
  std::int64_t reference = 0;
  std::int64_t library = 0;
  std::int64_t registry = 0;
  std::set<std::string> pilot_names;
};

std::int64_t generation_of(const std::string& text, const std::string& what, std::string& problem) {
  if (text.rfind("gen ", 0) != 0) {
    problem += what + " holds \"" + text + "\"; ";
    return -1;
  }
  return std::stoll(text.substr(4));
}

// Reads every file back as the program would and names each problem; empty when all is well.
std::string check_files(const AppFiles& files, const std::string& pilot_id, Seen& seen,
                        std::int64_t base) {
  std::string problem;
  const auto acceptable = [&](std::int64_t g, std::int64_t old) {
    return g == old || (g > base && g < base + ROUND_SPAN);
  };
  TelemetryStore store(files.data_dir);

  // Reference file: exactly the canonical text of one generation.
  try {
    const std::string text = read_whole_file(files.reference);
    const auto g = static_cast<std::int64_t>(parse_lap_document(text).lap_time_s);
    if (text != lap_document_text(generation_lap(g))) problem += "reference text is torn; ";
    if (!acceptable(g, seen.reference))
      problem += "reference holds generation " + std::to_string(g) + "; ";
    seen.reference = g;
  } catch (const std::exception& e) {
    problem += std::string("reference unreadable: ") + e.what() + "; ";
  }

  // Library lap: the document of one generation, its label and one of its two owners.
  try {
    const std::string text = read_whole_file(files.library_lap);
    const auto lap = store.get_lap(LAP_ID);
    const auto raw = library_detail::get_lap_raw(store, LAP_ID);
    if (!lap || !raw) throw std::runtime_error("library lap missing");
    const auto g = static_cast<std::int64_t>(lap->lap_time_s);
    std::string document = lap_document_text(generation_lap(g));
    document.pop_back();  // the closing brace; the library's members follow
    if (text.compare(0, document.size(), document) != 0) problem += "library lap is torn; ";
    const LapSummary summary = library_detail::lap_summary(*raw);
    if (summary.label != gen_text(g)) problem += "library label " + summary.label + "; ";
    const std::string gs = std::to_string(g);
    if (summary.pilot_id != "saved-" + gs && summary.pilot_id != "owner-" + gs)
      problem += "library lap of generation " + gs + " owned by " + summary.pilot_id + "; ";
    if (!acceptable(g, seen.library)) problem += "library holds generation " + gs + "; ";
    seen.library = g;
  } catch (const std::exception& e) {
    problem += std::string("library lap unreadable: ") + e.what() + "; ";
  }

  // Registry: parses, keeps every pilot it had, and the main pilot's notes are one generation.
  try {
    std::set<std::string> names;
    std::optional<std::int64_t> g;
    for (const Pilot& p : store.list_pilots()) {
      names.insert(p.name);
      if (p.id == pilot_id) g = generation_of(p.notes, "main pilot's notes", problem);
    }
    if (!g) problem += "main pilot lost; ";
    if (!std::includes(names.begin(), names.end(), seen.pilot_names.begin(),
                       seen.pilot_names.end()))
      problem += "a pilot was lost from the registry; ";
    if (g && !acceptable(*g, seen.registry))
      problem += "registry holds generation " + std::to_string(*g) + "; ";
    if (g) seen.registry = *g;
    seen.pilot_names = names;
  } catch (const std::exception& e) {
    problem += std::string("registry unreadable: ") + e.what() + "; ";
  }
  return problem;
}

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

TEST(CrashSafety, FilesSurviveSigkillMidWrite) {
  ScratchDir dir;
  const AppFiles files(dir.path());
  const std::string pilot_id = set_up_files(files);
  Seen seen;
  ASSERT_EQ(check_files(files, pilot_id, seen, 0), "");

  TelemetryStore timing_store(files.data_dir);
  const auto per_round =
      write_time([&] { write_generation(files, timing_store, pilot_id, 0, false); });
  // Kills from before the child's first write to two rounds of writes later.
  std::mt19937 rng(20261215);
  std::uniform_int_distribution<long> delay_us(0, 200 + 2 * per_round.count());

  constexpr int KILLS = 200;
  int kills = 0, changed = 0, files_checked = 0;
  for (int round = 1; round <= KILLS; ++round) {
    // A killed write leaves its temporary behind. No reader may take it for a lap or registry
    // file; it is cleared here because forked children share the parent's temporary names,
    // where a restarted program would draw new ones.
    for (const fs::path& tmp : temporaries(dir.path())) {
      ASSERT_NE(tmp.extension(), ".json") << tmp;
      fs::remove(tmp);
    }
    const std::int64_t base = round * ROUND_SPAN;
    // The delay runs from the child's word that it is about to write, so that the time a fork
    // takes (long under sanitizers) does not push the kills before the first write.
    int ready[2];
    ASSERT_EQ(::pipe(ready), 0);
    const ChildResult child = run_child(
        [&] {
          ::close(ready[0]);
          TelemetryStore store(files.data_dir);
          (void)!::write(ready[1], "r", 1);
          for (std::int64_t g = base + 1;; ++g) write_generation(files, store, pilot_id, g, true);
          return std::string();
        },
        [&](pid_t pid) {
          ::close(ready[1]);
          char word = 0;
          while (::read(ready[0], &word, 1) < 0 && errno == EINTR) {
          }
          ::usleep(static_cast<useconds_t>(delay_us(rng)));
          ::kill(pid, SIGKILL);
        });
    ::close(ready[0]);
    ASSERT_TRUE(WIFSIGNALED(child.status) && WTERMSIG(child.status) == SIGKILL)
        << "round " << round << ": " << child.problem;
    ++kills;
    const std::int64_t before = seen.reference + seen.library + seen.registry;
    ASSERT_EQ(check_files(files, pilot_id, seen, base), "") << "round " << round;
    files_checked += 3;
    if (seen.reference + seen.library + seen.registry != before) ++changed;
  }
  EXPECT_EQ(kills, KILLS);
  // Most kills must have landed while writes went on, not before the first one.
  EXPECT_GT(changed, KILLS / 4);
  std::fprintf(
      stderr,
      "crash safety: %d kills, %d file checks, %d rounds with new content, %ld us a round\n", kills,
      files_checked, changed, static_cast<long>(per_round.count()));
}

}  // namespace
}  // namespace pistaro::crash
