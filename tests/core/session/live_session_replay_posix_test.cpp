// The live session fed by a recording of the simulator (tests/fixtures/recordings): the recorded
// records go through the real shared-memory reader, the recorder and the outlet, one tick per
// 33 ms of the recording, and the table says what each tick shows. POSIX only: recordings are
// zstd, which the Windows build lacks.
#include <algorithm>
#include <cmath>
#include <cstdio>
#include <filesystem>
#include <memory>
#include <optional>
#include <string>
#include <vector>

#include <gtest/gtest.h>

#include "core/library/reference_shelf.h"
#include "core/session/live_session.h"
#include "core/telemetry/game_host.h"
#include "core/telemetry/shared_memory.h"
#include "test_support/byte_view_platform.h"
#include "test_support/temp_dir.h"
#include "tools/sim/sim_recording.h"

namespace pistaro {
namespace {

namespace fs = std::filesystem;

constexpr double TICK_S = 0.033;
const fs::path RECORDING = fs::path(PISTARO_TEST_FIXTURES) / "recordings" / "sim-lap.rec";

// An upload that ends, successfully, on the third poll after it was handed over.
class SlowUploader final : public LapUploader {
 public:
  int submitted = 0;
  void submit(UploadJob job) override {
    ++submitted;
    pilot_ = job.pilot_name;
    polls_left_ = 3;
  }
  std::optional<std::string> take_status() override {
    if (polls_left_ == 0 || --polls_left_ > 0) return std::nullopt;
    return "Enviado ao site \u00b7 " + pilot_;
  }

 private:
  std::string pilot_;
  int polls_left_ = 0;
};

// The recording played into an in-memory block, on a clock of its own.
struct Replay {
  std::vector<sim::RecordedFrame> frames;
  std::size_t next = 0;
  double now_s = 0.0;
  ByteViewPlatform block;

  Replay() {
    sim::RecordingReader reader(RECORDING.string());
    while (std::optional<sim::RecordedFrame> f = reader.next()) frames.push_back(std::move(*f));
  }
  // The block holds the newest recorded update at or before `t`.
  void advance_to(double t) {
    now_s = t;
    for (; next < frames.size() && frames[next].time_s <= t; ++next) {
      block.bytes = frames[next].record;
    }
  }
  bool ended() const { return next == frames.size(); }
  double end_s() const { return frames.empty() ? 0.0 : frames.back().time_s; }
};

enum class Delta { NONE, NEAR_ZERO };

// What a tick shows. The live window reaches back 120 m from the car (less early in a lap); the
// reference window, when there is one, spans the car ± 120 m cut to the reference lap.
struct Row {
  const char* when;
  // The first tick whose frame is on this lap at or past this distance; lap -1: the tick
  // STALE_AFTER_S and a little more after the recording's last update.
  std::int64_t lap;
  double distance_m;
  const char* status;  // "{m}" stands for the frame's distance in whole metres
  Delta delta;
  bool live_window;
  bool reference_window;
  std::size_t stored_laps;
  // The best lap shown: the reference's time, or absent for the game's own best (the frame's).
  std::optional<double> reference_lap_time;
};

std::string expected_status(const char* pattern, const TelemetryFrame& frame) {
  std::string out = pattern;
  const std::size_t at = out.find("{m}");
  if (at != std::string::npos) {
    char metres[32];
    std::snprintf(metres, sizeof metres, "%.0f", frame.lap_distance_m);
    out.replace(at, 3, metres);
  }
  return out;
}

std::size_t stored_laps(const fs::path& library) {
  const fs::path dir = library / "laps";
  if (!fs::exists(dir)) return 0;
  return static_cast<std::size_t>(std::distance(fs::directory_iterator(dir), {}));
}

TEST(LiveSessionReplay, EachTickShowsWhatTheRecordedDriveGives) {
  ASSERT_TRUE(sim::recordings_supported());
  TempDir temp;
  Replay replay;
  ASSERT_GT(replay.frames.size(), 100u);
  auto uploader = std::make_shared<SlowUploader>();
  auto shelf = std::make_shared<ReferenceShelf>(temp.path() / "laps");
  auto outlet = std::make_shared<LapOutlet>(LapOutletOptions{.library_dir = temp.path() / "data",
                                                             .pilot_name = "RecPilot",
                                                             .site_url = "https://league.test",
                                                             .uploader = uploader,
                                                             .references = shelf});
  LiveSession session(std::make_unique<AMS2SharedMemoryReader>("rec", replay.block,
                                                               [&replay] { return replay.now_s; }),
                      outlet, shelf);

  const std::string live = "Ao vivo \u00b7 RecPilot \u00b7 {m} m";
  const std::string sent = live + " \u00b7 Enviado ao site \u00b7 RecPilot";
  // With no game the status says what this platform needs set up.
  const std::string gone = std::string(game_not_detected_status(native_game_host())) +
                           " \u00b7 Enviado ao site \u00b7 RecPilot";
  const Row rows[] = {
      {"in the menus", 0, 0.0, "Piloto RecPilot \u00b7 entre na pista para gravar", Delta::NONE,
       false, false, 0, std::nullopt},
      {"just after the start", 1, 5.0, live.c_str(), Delta::NONE, true, false, 0, std::nullopt},
      {"mid-lap", 1, 500.0, live.c_str(), Delta::NONE, true, false, 0, std::nullopt},
      {"before the line", 1, 990.0, live.c_str(), Delta::NONE, true, false, 0, std::nullopt},
      // The game showed its time on the crossing frame itself and no fresher one comes: the lap
      // is committed when its eight frames of waiting run out. The game's best shows meanwhile.
      {"the line crossed, the lap pending", 2, 0.0, live.c_str(), Delta::NONE, true, false, 0,
       std::nullopt},
      {"the lap committed, its upload under way", 2, 13.0, live.c_str(), Delta::NEAR_ZERO, true,
       true, 1, 21.5},
      {"the upload ended", 2, 15.0, sent.c_str(), Delta::NEAR_ZERO, true, true, 1, 21.5},
      // Not connected: no delta, and the windows stay those of the last frame recorded.
      {"the game gone: its block stands still", -1, 0.0, gone.c_str(), Delta::NONE, true, true, 1,
       21.5},
  };

  double t = 0.0;
  std::size_t row = 0;
  const double stale_at = replay.end_s() + AMS2SharedMemoryReader::STALE_AFTER_S + 0.2;
  while (row < std::size(rows) && t < stale_at + 1.0) {
    replay.advance_to(t);
    const LiveView& view = session.tick();
    t += TICK_S;
    const Row& r = rows[row];
    const TelemetryFrame& f = view.frame;
    const bool reached =
        r.lap < 0 ? replay.now_s >= stale_at
                  : f.connected && f.current_lap == r.lap && f.lap_distance_m >= r.distance_m;
    if (!reached) continue;
    ++row;
    SCOPED_TRACE(r.when);
    EXPECT_EQ(view.status, expected_status(r.status, f));
    if (r.delta == Delta::NONE) {
      EXPECT_FALSE(view.delta_s.has_value()) << *view.delta_s;
    } else {
      ASSERT_TRUE(view.delta_s.has_value());
      EXPECT_LT(std::abs(*view.delta_s), 0.1) << "the same drive as the reference";
    }
    if (r.live_window) {
      ASSERT_FALSE(view.live.distance.empty());
      EXPECT_EQ(view.live.distance.back(), view.live.center_m);
      EXPECT_GE(view.live.distance.front(), view.live.center_m - LIVE_HALF_WINDOW_M);
      EXPECT_LE(view.live.distance.front(), std::max(6.0, view.live.center_m - 118.0))
          << "reaches back 120 m, or to the start of the lap";
    } else {
      EXPECT_TRUE(view.live.distance.empty());
    }
    if (r.reference_window) {
      ASSERT_EQ(view.reference.distance.size(), 180u);
      EXPECT_EQ(view.reference.center_m, view.live.center_m);
      EXPECT_LE(view.reference.distance.front(),
                std::max(view.live.center_m - LIVE_HALF_WINDOW_M, 2.0));
      EXPECT_GE(view.reference.distance.back(),
                std::min(view.live.center_m + LIVE_HALF_WINDOW_M, 990.0));
    } else {
      EXPECT_TRUE(view.reference.distance.empty());
    }
    EXPECT_EQ(stored_laps(temp.path() / "data"), r.stored_laps);
    EXPECT_EQ(view.reference_lap_time, r.reference_lap_time.value_or(f.best_lap_time_s));
  }
  EXPECT_EQ(row, std::size(rows)) << "rows never reached, from: "
                                  << rows[std::min(row, std::size(rows) - 1)].when;
  EXPECT_EQ(uploader->submitted, 1);
  ASSERT_NE(session.recorder().reference(), nullptr);
  EXPECT_EQ(session.recorder().reference()->lap_time_s, 21.5);
  EXPECT_TRUE(fs::exists(shelf->path_for("Rec Ring", "Rec Car")));
}

}  // namespace
}  // namespace pistaro
