/*
 * Drives LapRecorder with synthetic telemetry frames and checks what it keeps: when a lap rolls
 * over, by a rising lap number or a fall in distance; which frames become samples; how samples are
 * spaced and clamped; the capped list of recent events; the channel window around the last sample;
 * the time delta to a reference; and how references are read from and written to a ReferenceShelf
 * under a temporary folder. Frames come from driving_frame and drive, which default to the TRACK
 * and CAR pair, so most tests follow that one pair's reference file.
 */
#include "core/analysis/lap_recorder.h"

#include <gtest/gtest.h>

#include <cmath>
#include <filesystem>
#include <limits>
#include <random>
#include <string>
#include <utility>
#include <vector>

#include "core/analysis/lap_document.h"
#include "core/analysis/recorder_test_support.h"
#include "core/library/reference_shelf.h"
#include "core/session/lap_outlet.h"
#include "core/util/atomic_file.h"
#include "core/util/text.h"
#include "test_support/temp_dir.h"

namespace pistaro {
namespace {

using testing::CAR;
using testing::drive;
using testing::driving_frame;
using testing::TRACK;

// Each test gets a fresh temporary folder, with a shelf rooted in its "laps" subfolder. Recorders
// built with make() share that shelf with their outlet.
class LapRecorderTest : public ::testing::Test {
 protected:
  // The recorder reads its references from a shelf and hands its laps to an outlet that keeps
  // them there, as the overlay's does.
  LapRecorder make(int min_samples = 80) {
    return LapRecorder(shelf, min_samples,
                       std::make_shared<LapOutlet>(LapOutletOptions{.references = shelf}));
  }

  TempDir dir;
  // Members are initialised in declaration order, so dir must stay declared before shelf for
  // dir.path() to be valid here.
  std::shared_ptr<ReferenceShelf> shelf = std::make_shared<ReferenceShelf>(dir.path() / "laps");
};

// 101 samples, 42 m apart from 0 m to 4200 m, one second apart from 0 s to 100 s, matching
// lap_time_s of 100.
LapPtr reference_lap(std::string track = TRACK, std::string car = CAR) {
  auto lap = std::make_shared<LapData>();
  lap->track = std::move(track);
  lap->car = std::move(car);
  lap->lap_time_s = 100.0;
  for (int i = 0; i <= 100; ++i) {
    Sample s;
    s.distance_m = i * 42.0;
    s.time_s = i * 1.0;
    s.throttle = 0.25;
    lap->samples.push_back(s);
  }
  return lap;
}

TEST_F(LapRecorderTest, KeepsEightySamplesByDefaultAndNeedsNoStoredReferences) {
  // Constructing a recorder without min_samples must give 80, the same default that make() passes.
  EXPECT_EQ(LapRecorder(shelf).min_samples(), 80);
  // Without a source, no pair has a stored reference.
  LapRecorder recorder(nullptr);
  recorder.update(driving_frame(10.0));
  EXPECT_FALSE(recorder.reference());
}

// Feeds (lap number, distance) frames and returns how many samples the current lap holds:
// one after a roll-over on the last frame, all of them otherwise.
struct RollCase {
  const char* name;
  std::vector<std::pair<std::int64_t, double>> frames;
  std::size_t samples;
};

// Each case starts a fresh recorder, and with min_samples at 80 no case has enough samples to
// queue a lap. The distance pairs bracket the thresholds: a fall from 100 m rolls over at 59.9 m
// but not at 60 m, and a fall to 0 m rolls over from 80.5 m but not from 80 m. A falling lap
// number with no distance wrap keeps all three samples.
TEST_F(LapRecorderTest, RollOverByNumberAndByDistance) {
  const std::vector<RollCase> cases = {
      {"lap number rises", {{3, 498.0}, {3, 499.0}, {4, 500.0}}, 1},
      {"lap number falls while the distance wraps", {{5, 899.0}, {5, 900.0}, {1, 10.0}}, 1},
      {"lap number falls, no wrap", {{5, 899.0}, {5, 900.0}, {1, 901.0}}, 3},
      {"100 m to 59.9 m", {{1, 99.0}, {1, 100.0}, {1, 59.9}}, 1},
      {"100 m to 60 m", {{1, 99.0}, {1, 100.0}, {1, 60.0}}, 3},
      {"80 m to 0 m", {{1, 79.0}, {1, 80.0}, {1, 0.0}}, 3},
      {"80.5 m to 0 m", {{1, 79.0}, {1, 80.5}, {1, 0.0}}, 1},
  };
  for (const RollCase& c : cases) {
    LapRecorder recorder = make();
    for (auto [lap, d] : c.frames) recorder.update(driving_frame(d, lap));
    EXPECT_EQ(recorder.current_samples().size(), c.samples) << c.name;
    EXPECT_FALSE(recorder.lap_pending()) << c.name << ": too few samples to keep";
  }
}

// Ten frames from 500 m to 1000 m give ten samples.
TEST_F(LapRecorderTest, RollOverIsTrackedOutsideTheSessionButNotWhileDisconnected) {
  LapRecorder recorder = make();
  drive(recorder, 10, 500.0, 1000.0, 0.0, 10.0);
  // Disconnected: nothing moves, so the next frame is compared with 1000 m still.
  recorder.update(TelemetryFrame{});
  // Had the disconnected frame reset the last distance, 1001 m would have been measured from it;
  // instead it counts as the eleventh sample of the same lap.
  recorder.update(driving_frame(1001.0));
  EXPECT_EQ(recorder.current_samples().size(), 11u);
  // A replay frame records nothing but still sees the distance fall.
  TelemetryFrame replay = driving_frame(5.0);
  replay.game_state = GAME_INGAME_REPLAY;
  recorder.update(replay);
  EXPECT_TRUE(recorder.current_samples().empty());
}

// With min_samples at 5, the 20-frame lap is long enough to be queued as pending at the lap-number
// rise.
TEST_F(LapRecorderTest, LapNumberBeforeTheWrapKeepsTheFinishedLap) {
  LapRecorder recorder = make(5);
  drive(recorder, 20, 10.0, 4190.0, 1.0, 90.0, 1);
  recorder.update(driving_frame(4195.0, 2, 0.0));  // new lap number, distance not wrapped yet
  ASSERT_TRUE(recorder.lap_pending());
  // The wrap from 4195 m to 2 m is a second roll-over. It discards only the one-sample lap opened
  // at 4195 m, which is below min_samples, and leaves the earlier pending lap queued.
  recorder.update(driving_frame(2.0, 2, 0.1));  // wraps: drops the one-sample lap only
  EXPECT_TRUE(recorder.lap_pending());
  EXPECT_EQ(recorder.current_samples().size(), 1u);
  // After seven more frames the pending lap is reported as completed. It still holds its 20
  // samples, with nothing from the 4195 m frame added.
  for (int i = 0; i < 7; ++i) recorder.update(driving_frame(3.0 + i, 2, 0.2 + 0.1 * i));
  ASSERT_TRUE(recorder.last_completed());
  EXPECT_EQ(recorder.last_completed()->samples.size(), 20u);
}

// The 20-sample lap would be long enough to queue, but a change of pair drops it rather than
// leaving it pending.
TEST_F(LapRecorderTest, ChangeOfTrackResetsWithoutQueueingAnything) {
  LapRecorder recorder = make(5);
  drive(recorder, 20, 10.0, 1000.0, 1.0, 30.0);
  TelemetryFrame other = driving_frame(10.0, 1);
  other.track = "Other";
  recorder.update(other);  // the distance fell from 1000 m: a roll-over on an empty lap
  EXPECT_FALSE(recorder.lap_pending());
  EXPECT_EQ(recorder.current_samples().size(), 1u);
  // A frame with an empty track never changes the pair, whatever its car.
  TelemetryFrame empty = driving_frame(11.0, 1);
  empty.track.clear();
  empty.car = "Something else";
  recorder.update(empty);
  EXPECT_EQ(recorder.current_samples().size(), 2u);
}

// Worked spacing: 0.6 is 0.25 m past 0.35 and is dropped, while 0.7 is 0.35 m past it and is kept.
// 0.2 is 0.5 m behind 0.7 and is kept as a step, not taken as a roll-over. 0.0 is then only 0.2 m
// from 0.2 and is dropped.
TEST_F(LapRecorderTest, SpacingUsesTheAbsoluteDifference) {
  LapRecorder recorder = make();
  for (double d : {0.0, 0.35, 0.6, 0.7, 0.2, 0.0}) recorder.update(driving_frame(d));
  std::vector<double> got;
  for (const Sample& s : recorder.current_samples()) got.push_back(s.distance_m);
  EXPECT_EQ(got, (std::vector{0.0, 0.35, 0.7, 0.2}));
}

// Both paused states are tried at the same distance as the first sample. Each must return no
// events and add no sample.
TEST_F(LapRecorderTest, PausedCarStandingStillRecordsNothing) {
  LapRecorder recorder = make();
  recorder.update(driving_frame(100.0));
  for (std::int64_t state : {GAME_INGAME_PAUSED, GAME_INGAME_INMENU_TIME_TICKING}) {
    TelemetryFrame paused = driving_frame(100.0);
    paused.game_state = state;
    paused.throttle = 0.0;
    paused.brake = 1.0;
    EXPECT_TRUE(recorder.update(paused).empty());
  }
  EXPECT_EQ(recorder.current_samples().size(), 1u);
}

// The first negative time has no earlier time to carry and becomes 0.0. The later -1.0 repeats the
// 5.0 before it.
TEST_F(LapRecorderTest, NegativeLapTimesCarryTheLastTime) {
  LapRecorder recorder = make();
  const std::vector<std::pair<double, double>> frames = {{10.0, -1.0}, {20.0, 5.0}, {30.0, -1.0}};
  for (auto [d, t] : frames) recorder.update(driving_frame(d, 1, t));
  std::vector<double> times;
  for (const Sample& s : recorder.current_samples()) times.push_back(s.time_s);
  EXPECT_EQ(times, (std::vector{0.0, 5.0, 5.0}));
}

// Throttle 1.3 is clamped to 1.0 and brake -0.2 to 0.0, while steering keeps its sign. The
// THROTTLE_ON event carries the clamped 1.0 rather than the raw 1.3.
TEST_F(LapRecorderTest, PedalsAreClampedForTheSampleAndTheDetector) {
  LapRecorder recorder = make();
  TelemetryFrame f = driving_frame(10.0);
  f.throttle = 1.3;
  f.brake = -0.2;
  f.steering = -0.4;
  const auto events = recorder.update(f);
  const Sample& s = recorder.current_samples().back();
  EXPECT_EQ(s, (Sample{10.0, 0.0, 150.0, 1.0, 0.0, -0.4, 4, 6000.0}));
  ASSERT_EQ(events.size(), 1u);
  EXPECT_EQ(events[0], (PilotEvent{EventKind::THROTTLE_ON, 10.0, 0.0, 150.0, 1.0, 0.0}));
}

// Eleven alternating frames give eleven events. The roll-over frame adds two more, making 13, so
// the oldest is dropped and the former second event becomes the front.
TEST_F(LapRecorderTest, RecentEventsKeepTheNewestTwelveAcrossRollOvers) {
  LapRecorder recorder = make();
  // Throttle on and off every 10 m: one event a frame.
  for (int i = 0; i < 11; ++i) {
    TelemetryFrame f = driving_frame(100.0 + 10.0 * i);
    f.throttle = i % 2 == 0 ? 1.0 : 0.0;
    recorder.update(f);
  }
  ASSERT_EQ(recorder.recent_events().size(), 11u);
  const PilotEvent second = recorder.recent_events()[1];
  // Roll-over by distance; the first sample of the new lap brings two events at once.
  TelemetryFrame f = driving_frame(1.0);
  f.throttle = 1.0;
  f.brake = 1.0;
  EXPECT_EQ(recorder.update(f).size(), 2u);
  ASSERT_EQ(recorder.recent_events().size(), 12u);
  EXPECT_EQ(recorder.recent_events().front(), second);
  EXPECT_EQ(recorder.recent_events().back().kind, EventKind::BRAKE_ON);
}

// The selection as the design states it: every sample within ±half of the last one, in order.
ChannelWindow plain_window(const std::vector<Sample>& samples, double half) {
  ChannelWindow w;
  if (samples.empty()) return w;
  w.center_m = samples.back().distance_m;
  for (const Sample& s : samples) {
    if (s.distance_m >= w.center_m - half && s.distance_m <= w.center_m + half) {
      w.distance.push_back(s.distance_m);
      w.throttle.push_back(s.throttle);
      w.brake.push_back(s.brake);
      w.speed.push_back(s.speed_kmh);
    }
  }
  return w;
}

// ASSERT stops at the first differing entry. The centre check accepts two NaNs, because NaN never
// compares equal to itself.
void expect_same_window(const ChannelWindow& got, const ChannelWindow& want,
                        const std::string& where) {
  ASSERT_EQ(got.distance.size(), want.distance.size()) << where;
  for (std::size_t i = 0; i < got.distance.size(); ++i) {
    ASSERT_EQ(got.distance[i], want.distance[i]) << where << " at " << i;
    ASSERT_EQ(got.throttle[i], want.throttle[i]) << where << " at " << i;
    ASSERT_EQ(got.speed[i], want.speed[i]) << where << " at " << i;
  }
  EXPECT_TRUE(got.center_m == want.center_m ||
              (std::isnan(got.center_m) && std::isnan(want.center_m)))
      << where;
}

// On an empty recorder, current_window must clear a window that was filled before, resetting the
// centre to 0 and emptying the distances.
TEST_F(LapRecorderTest, CurrentWindowCoversHalfWidthAroundTheLastSample) {
  LapRecorder recorder = make();
  ChannelWindow w;
  w.center_m = 7.0;
  w.distance = {1.0};
  recorder.current_window(w);
  EXPECT_EQ(w.distance.size(), 0u);
  EXPECT_EQ(w.center_m, 0.0);
  for (int d = 0; d <= 500; ++d) recorder.update(driving_frame(d));
  // Samples sit 1 m apart, so a half width of 120 around 500 m keeps 380 m to 500 m inclusive,
  // which is 121 entries.
  recorder.current_window(w, 120.0);
  EXPECT_EQ(w.center_m, 500.0);
  ASSERT_EQ(w.distance.size(), 121u);
  EXPECT_EQ(w.distance.front(), 380.0);
  EXPECT_EQ(w.distance.back(), 500.0);
}

TEST_F(LapRecorderTest, CurrentWindowMatchesThePlainSelectionOnAnyPath) {
  // Random walks that sometimes reverse or hold odd values: the window must always
  // equal the plain selection, whatever shortcut it takes.
  std::mt19937 rng(20260);
  std::uniform_real_distribution<double> forward(0.0, 4.0);
  std::uniform_real_distribution<double> back(-30.0, -0.4);
  std::uniform_int_distribution<int> pick(0, 99);
  ChannelWindow out;
  for (int run = 0; run < 24; ++run) {
    LapRecorder recorder = make();
    double d = 50.0;
    for (int i = 0; i < 300; ++i) {
      const int p = pick(rng);
      // NaN or infinity plus any step stays non-finite, so the walk restarts from a finite
      // distance before taking its next step.
      if (!std::isfinite(d)) d = 200.0 + i;
      // The reverse chance grows with run % 8 from 2 to 9 in 100. It never reaches 10 or 11, so
      // the NaN and infinity branches are not swallowed by it.
      if (p < 2 + run % 8) {
        d += back(rng);  // reversing or a glitch, short of a roll-over
      } else if (p == 10 && run % 4 == 0) {
        d = std::numeric_limits<double>::quiet_NaN();
      } else if (p == 11 && run % 4 == 1) {
        d = std::numeric_limits<double>::infinity();
      } else {
        d += forward(rng);
      }
      TelemetryFrame f = driving_frame(d, 1);
      f.throttle = (i % 7) / 7.0;
      f.speed_kmh = i;
      recorder.update(f);
      // Every fifth frame uses a 30 m half width, so both widths are checked against the same
      // growing lap.
      const double half = i % 5 == 0 ? 30.0 : 120.0;
      recorder.current_window(out, half);
      expect_same_window(out, plain_window(recorder.current_samples(), half),
                         "run " + std::to_string(run) + " frame " + std::to_string(i));
      // Stops at the first mismatch instead of reporting it again for each of the remaining
      // frames.
      if (::testing::Test::HasFatalFailure()) return;
    }
  }
}

TEST_F(LapRecorderTest, DeltaToReference) {
  LapRecorder recorder = make();
  EXPECT_FALSE(recorder.delta_to_reference(1000.0, 20.5));
  auto lap = std::make_shared<LapData>();
  lap->track = TRACK;
  lap->car = CAR;
  lap->lap_time_s = 40.0;
  // Reference samples every 500 m, ten seconds apart: 1000 m is at 20 s and 750 m interpolates to
  // 15 s.
  for (int i = 0; i <= 4; ++i) lap->samples.push_back(Sample{i * 500.0, i * 10.0});
  recorder.seed_reference(lap);
  // Worked delta: the current time minus the reference time at the same distance, so 20.5 - 20 =
  // 0.5 and 14 - 15 = -1.0.
  EXPECT_DOUBLE_EQ(*recorder.delta_to_reference(1000.0, 20.5), 0.5);
  EXPECT_DOUBLE_EQ(*recorder.delta_to_reference(750.0, 14.0), -1.0);
  EXPECT_FALSE(recorder.delta_to_reference(1000.0, 0.0));
  EXPECT_FALSE(recorder.delta_to_reference(0.0, 3.0)) << "reference time 0 at the line";
  EXPECT_FALSE(recorder.delta_to_reference(-20.0, 3.0));
}

TEST_F(LapRecorderTest, FollowsTheReferenceFileOfThePair) {
  LapRecorder recorder = make();
  const LapPtr stored = reference_lap();
  write_file_atomic(shelf->path_for(TRACK, CAR), lap_document_text(*stored));
  // Pins the file name the shelf derives for the pair, so that stored references are found under
  // the same name.
  EXPECT_EQ(shelf->path_for(TRACK, CAR),
            dir.path() / "laps" / "Demo_Interlagos__Stock_Car_Demo.0b786b86ed869c38.json");

  recorder.update(driving_frame(10.0));
  ASSERT_TRUE(recorder.reference());
  EXPECT_EQ(recorder.reference()->samples, stored->samples);
  EXPECT_TRUE(recorder.reference_channels().ready());

  // The other car's pair has no file, so switching to it drops the loaded reference and its
  // channels.
  TelemetryFrame other = driving_frame(11.0);
  other.car = "Other Car";
  recorder.update(other);
  EXPECT_FALSE(recorder.reference());
  EXPECT_FALSE(recorder.reference_channels().ready());
}

TEST_F(LapRecorderTest, UnreadableReferenceFilesCountAsNoReference) {
  // Covers text that is not JSON, an array, a document without track or car, a byte that is not
  // valid UTF-8, and an empty file.
  const std::vector<std::string> contents = {
      "not json", "[1, 2]", R"({"samples": [{"distance_m": 1.0}]})", "{\"track\": \"\xff\"}", ""};
  for (const std::string& content : contents) {
    LapRecorder recorder = make();
    // The seed is installed first, so the test shows that a failed load replaces it with no
    // reference at all.
    recorder.seed_reference(reference_lap());
    write_file_atomic(shelf->path_for(TRACK, CAR), content);
    EXPECT_NO_THROW(recorder.load_best_for(TRACK, CAR));
    EXPECT_FALSE(recorder.reference()) << content;
  }
  // A folder where the file should be.
  LapRecorder recorder = make();
  std::filesystem::remove(shelf->path_for(TRACK, CAR));
  std::filesystem::create_directory(shelf->path_for(TRACK, CAR));
  EXPECT_NO_THROW(recorder.update(driving_frame(10.0)));
  EXPECT_FALSE(recorder.reference());
}

TEST_F(LapRecorderTest, SeedReferenceInstallsAndPersistsOnRequest) {
  LapRecorder recorder = make();
  const LapPtr seeded = reference_lap();
  recorder.seed_reference(seeded);
  EXPECT_EQ(recorder.reference(), seeded);
  EXPECT_FALSE(std::filesystem::exists(shelf->path_for(TRACK, CAR)));

  // The pair is followed already: its frames do not reload (and so do not drop the seed).
  recorder.update(driving_frame(10.0));
  EXPECT_EQ(recorder.reference(), seeded);

  // Passing true writes the seed to the pair's file, and the written bytes must equal
  // lap_document_text of the lap.
  recorder.seed_reference(seeded, true);
  EXPECT_EQ(read_whole_file(shelf->path_for(TRACK, CAR)), lap_document_text(*seeded));
}

TEST_F(LapRecorderTest, UnwritableReferenceFileIsIgnored) {
  LapRecorder recorder = make();
  // A directory at the file's path makes the write fail. The seed stays installed in memory and
  // the directory is left in place.
  std::filesystem::create_directory(shelf->path_for(TRACK, CAR));
  const LapPtr seeded = reference_lap();
  EXPECT_NO_THROW(recorder.seed_reference(seeded, true));
  EXPECT_EQ(recorder.reference(), seeded);
  EXPECT_TRUE(std::filesystem::is_directory(shelf->path_for(TRACK, CAR)));
}

}  // namespace
}  // namespace pistaro
