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
const fs::path RECORDINGS = fs::path(PISTARO_TEST_FIXTURES) / "recordings";
const fs::path RECORDING = RECORDINGS / "sim-lap.rec";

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

  explicit Replay(const fs::path& recording = RECORDING) {
    sim::RecordingReader reader(recording.string());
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

// The coach on a recording of two laps of the simulator, made with
//   pistaro-sim --name N --track "Rec Ring" --car "Rec Car" --length 1000 --lap-time 21.5
//     --laps 2 --menu-seconds 6 --brake-shift 2:1:10 --brake-shift 2:3:-14 --brake-shift 2:5:-25
//   pistaro-sim --record sim-coach.rec --name N
// The first lap becomes the reference; the second brakes for T1 about 10 m later, for T3 about
// 13 m and for T5 about 23 m earlier (the brake reaches 10% that much earlier as the slowing
// stretch grows by 14 and 25 m), each down to the same slowest speed. The reference brakes for
// T1 at 85.5 m, T2 305.6, T3 485.8, T4 720.0 and T5 870.5 (where the simulator's brake reaches
// 10% before each apex).
struct CoachRow {
  const char* when;
  std::int64_t lap;
  double distance_m;  // the first tick on this lap at or past this distance
  std::optional<int> countdown_m;
  bool mark;
  std::uint32_t cues;
  // The newest corner line: its corner, its reason, and the bounds of its time.
  const char* corner;
  const char* reason;
  double time_low_s;
  double time_high_s;
  std::size_t lines;
  const char* summary;  // what the status line carries after the distance
};

TEST(LiveSessionReplay, TheCoachCountsDownToTheReferencesBrakingAndJudgesEachCorner) {
  TempDir temp;
  Replay replay(RECORDINGS / "sim-coach.rec");
  ASSERT_GT(replay.frames.size(), 2000u);
  auto shelf = std::make_shared<ReferenceShelf>(temp.path() / "laps");
  auto outlet = std::make_shared<LapOutlet>(LapOutletOptions{
      .library_dir = temp.path() / "data", .pilot_name = "RecPilot", .references = shelf});
  LiveSession session(std::make_unique<AMS2SharedMemoryReader>("rec", replay.block,
                                                               [&replay] { return replay.now_s; }),
                      outlet, shelf);
  const CoachRow rows[] = {
      // No reference yet: no countdown, no lines.
      {"lap 1 before T3", 1, 400.0, std::nullopt, false, 0, nullptr, nullptr, 0, 0, 0, ""},
      {"lap 1 past T5", 1, 950.0, std::nullopt, false, 0, nullptr, nullptr, 0, 0, 0, ""},
      // Lap 1 is the reference from its commit on, a few metres into lap 2.
      {"lap 2 before T1", 2, 30.0, 60, false, 0, nullptr, nullptr, 0, 0, 0, ""},
      {"lap 2 at the reference's T1 braking", 2, 87.0, std::nullopt, true, 1, nullptr, nullptr, 0,
       0, 0, ""},
      // Braking 10 m later, to the same slowest speed, gains; T2's countdown has begun.
      {"lap 2 out of T1", 2, 160.0, 150, false, 1, "T1", "freou 10 m depois", -0.15, -0.01, 1, ""},
      {"lap 2 150 m before T3", 2, 340.0, 150, false, 2, "T1", "freou 10 m depois", -0.15, -0.01, 1,
       ""},
      // T2 is driven as the reference drove it.
      {"lap 2 90 m before T3", 2, 400.0, 90, false, 2, "T2", "", -0.005, 0.005, 2, ""},
      {"lap 2 just before T3", 2, 480.0, 10, false, 2, "T2", "", -0.005, 0.005, 2, ""},
      {"lap 2 at the reference's T3 braking", 2, 490.0, std::nullopt, true, 3, "T2", "", -0.005,
       0.005, 2, ""},
      {"lap 2 past the mark", 2, 520.0, std::nullopt, false, 3, "T2", "", -0.005, 0.005, 2, ""},
      // Braking 13 m earlier loses.
      {"lap 2 out of T3", 2, 560.0, std::nullopt, false, 3, "T3", "freou 13 m antes", 0.01, 0.2, 3,
       ""},
      // Four lines are kept: T1's is gone.
      {"lap 2 out of T5", 2, 932.0, std::nullopt, false, 5, "T5", "freou 23 m antes", 0.02, 0.3, 4,
       ""},
      // The countdown runs over the line, to the next lap's first braking point.
      {"lap 2 towards the line", 2, 950.0, 140, false, 5, "T5", "freou 23 m antes", 0.02, 0.3, 4,
       ""},
      {"lap 3", 3, 10.0, 80, false, 5, "T5", "freou 23 m antes", 0.02, 0.3, 4, "T5,T3"},
  };

  double t = 0.0;
  std::size_t row = 0;
  std::vector<CornerLine> lap_two;  // every line made on lap 2
  while (!replay.ended()) {
    replay.advance_to(t);
    const LiveView& view = session.tick();
    t += TICK_S;
    if (!view.corner_lines.empty() && view.frame.current_lap == 2 &&
        (lap_two.empty() || lap_two.back() != view.corner_lines.back())) {
      lap_two.push_back(view.corner_lines.back());
    }
    if (row == std::size(rows)) continue;
    const CoachRow& r = rows[row];
    const TelemetryFrame& f = view.frame;
    if (!(f.connected && f.current_lap == r.lap && f.lap_distance_m >= r.distance_m)) continue;
    ++row;
    SCOPED_TRACE(std::string(r.when) + " at " + std::to_string(f.lap_distance_m) + " m");
    EXPECT_EQ(view.brake_countdown_m, r.countdown_m);
    EXPECT_EQ(view.brake_mark, r.mark);
    EXPECT_EQ(view.brake_cues, r.cues);
    ASSERT_EQ(view.corner_lines.size(), r.lines);
    if (r.corner) {
      const CornerLine& line = view.corner_lines.back();
      EXPECT_EQ(line.corner, r.corner);
      EXPECT_EQ(line.reason, r.reason) << line.time_delta_s;
      EXPECT_GE(line.time_delta_s, r.time_low_s);
      EXPECT_LE(line.time_delta_s, r.time_high_s);
      if (f.current_lap == 2) {
        EXPECT_LE(line.exit_m, f.lap_distance_m) << "made as the car left it";
      }
      EXPECT_NE(view.status.find(" m"), std::string::npos);
    }
    const std::string summary = session.coach().lap_summary();
    if (std::string(r.summary).empty()) {
      EXPECT_EQ(summary, "");
    } else {
      // The two corners that lost, the worse first, each with its time.
      const CornerLine& t5 = view.corner_lines.back();
      const CornerLine& t3 = view.corner_lines[view.corner_lines.size() - 3];
      ASSERT_EQ(t3.corner, "T3");
      EXPECT_EQ(summary, "mais caras: " + corner_line_text({"T5", t5.time_delta_s, "", 0.0}) +
                             ", " + corner_line_text({"T3", t3.time_delta_s, "", 0.0}));
      EXPECT_NE(view.status.find(" m \u00b7 " + summary), std::string::npos) << view.status;
    }
  }
  EXPECT_EQ(row, std::size(rows)) << "rows never reached, from: "
                                  << rows[std::min(row, std::size(rows) - 1)].when;
  // One line per corner, each once, and together they make up the time lap 2 lost: nothing is
  // lost between the corners.
  ASSERT_EQ(lap_two.size(), 5u);
  double lost = 0.0;
  for (std::size_t k = 0; k < lap_two.size(); ++k) {
    EXPECT_EQ(lap_two[k].corner, "T" + std::to_string(k + 1));
    lost += lap_two[k].time_delta_s;
  }
  EXPECT_EQ(lap_two[3].reason, "") << "T4 is driven as the reference drove it";
  const LapPtr second = session.recorder().last_completed();
  ASSERT_NE(second, nullptr);
  ASSERT_NE(second, session.recorder().reference()) << "the slower lap is no reference";
  EXPECT_NEAR(lost, second->lap_time_s - session.recorder().reference()->lap_time_s, 0.02);
}

}  // namespace
}  // namespace pistaro
