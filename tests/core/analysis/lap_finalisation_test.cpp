#include <gtest/gtest.h>

#include <cmath>
#include <filesystem>
#include <functional>
#include <limits>
#include <string>
#include <vector>

#include "core/analysis/lap_document.h"
#include "core/analysis/lap_recorder.h"
#include "core/analysis/recorder_test_support.h"
#include "core/util/atomic_file.h"
#include "test_support/temp_dir.h"

namespace pistaro {
namespace {

using testing::CAR;
using testing::drive;
using testing::driving_frame;
using testing::RecordingUploader;
using testing::TRACK;

std::vector<Sample> timed(const std::vector<double>& times) {
  std::vector<Sample> out;
  for (std::size_t i = 0; i < times.size(); ++i) out.push_back(Sample{i * 10.0, times[i]});
  return out;
}

std::vector<Sample> spread(const std::vector<double>& distances) {
  std::vector<Sample> out;
  for (double d : distances) out.push_back(Sample{d, 0.0});
  return out;
}

std::vector<double> times_of(const std::vector<Sample>& samples) {
  std::vector<double> out;
  for (const Sample& s : samples) out.push_back(s.time_s);
  return out;
}

TEST(LapFinalisationRules, SanitizeCarriesTheLastTimeOverNegatives) {
  EXPECT_EQ(times_of(LapRecorder::_sanitize_samples(timed({-1.0, 2.0, -3.0, 4.0}))),
            (std::vector{0.0, 2.0, 2.0, 4.0}));
  const auto clean = timed({0.0, 1.0});
  EXPECT_EQ(LapRecorder::_sanitize_samples(clean), clean);
}

TEST(LapFinalisationRules, EstimateLapTime) {
  struct Case {
    std::vector<double> times;
    double estimate;
  };
  const std::vector<Case> cases = {
      {{}, 0.0},
      {{5.0}, 0.0},
      {{-1.0, 5.0, -1.0}, 0.0},   // one usable time
      {{0.8, 40.0, 91.3}, 91.3},  // the timer started with the lap
      {{2.5, 50.0}, 50.0},        // 2.5 s still counts as the start
      {{30.0, 60.0, 91.3}, 91.3 - 30.0},
      {{-1.0, 0.8, 91.3, -2.0}, 91.3},
      {{3.0, 2.0}, 0.0},  // a timer that ran backwards gives no time
  };
  for (const Case& c : cases) {
    EXPECT_EQ(LapRecorder::_estimate_lap_time(timed(c.times)), c.estimate)
        << ::testing::PrintToString(c.times);
  }
}

TEST(LapFinalisationRules, ResolveLapTimeWithinTolerance) {
  struct Case {
    double official;
    double estimate;  // 0.0: no samples to estimate from
    double resolved;
  };
  const std::vector<Case> cases = {
      {95.0, 91.3, 95.0},    // tolerance 9.13 s
      {120.0, 91.3, 91.3},   // too far off
      {11.5, 10.0, 10.0},    // tolerance 1.25 s
      {11.25, 10.0, 11.25},  // exactly at the tolerance
      {0.0, 91.3, 91.3},    {-1.0, 91.3, 91.3}, {91.4, 0.0, 91.4}, {0.0, 0.0, 0.0},
  };
  for (const Case& c : cases) {
    const auto samples = c.estimate > 0.0 ? timed({0.0, c.estimate}) : timed({});
    EXPECT_EQ(LapRecorder::_resolve_lap_time(c.official, samples), c.resolved)
        << c.official << " vs " << c.estimate;
  }
}

TEST(LapFinalisationRules, CoversEnoughTrack) {
  struct Case {
    std::vector<double> distances;
    double track_length;
    bool covers;
  };
  const std::vector<Case> cases = {
      {{}, 4200.0, false},
      {{0.0, 2000.0, 3696.0}, 4200.0, true},  // 0.88 × 4200
      {{0.0, 2000.0, 3695.9}, 4200.0, false},
      {{251.0, 4199.0}, 4200.0, false},  // nothing within the first 250 m
      {{4000.0, 250.0}, 4200.0, true},   // smallest and largest, not first and last
      {{0.0, 800.0}, 500.0, true},       // not above 500 m: a span of 800 m
      {{0.0, 799.9}, 500.0, false},
      {{100.0, 900.0}, 0.0, true},
      {{100.0, 899.0}, 0.0, false},
  };
  for (const Case& c : cases) {
    EXPECT_EQ(LapRecorder::_covers_enough_track(spread(c.distances), c.track_length), c.covers)
        << ::testing::PrintToString(c.distances) << " on " << c.track_length;
  }
}

TEST(LapFinalisationRules, AlignSampleTimes) {
  const auto aligned = LapRecorder::_align_sample_times(timed({0.03, 45.0, 91.38}), 91.4);
  EXPECT_EQ(aligned.front().time_s, 0.0);
  EXPECT_NEAR(aligned.back().time_s, 91.4, 1e-9);
  EXPECT_NEAR(aligned[1].time_s, (45.0 - 0.03) * 91.4 / 91.35, 1e-9);
  EXPECT_EQ(aligned[1].distance_m, 10.0);

  // First and last in recording order; a time below the first becomes 0.
  EXPECT_EQ(times_of(LapRecorder::_align_sample_times(timed({5.0, 4.0, 10.0}), 20.0)),
            (std::vector{0.0, 0.0, 20.0}));
  for (const auto& [times, lap_time] :
       std::vector<std::pair<std::vector<double>, double>>{{{0.0, 0.05}, 90.0},
                                                           {{1.0, 1.04}, 90.0},
                                                           {{1.0, 0.5}, 90.0},
                                                           {{0.0, 90.0}, 0.0},
                                                           {{}, 90.0}}) {
    EXPECT_EQ(LapRecorder::_align_sample_times(timed(times), lap_time), timed(times));
  }
}

TEST(LapFinalisationRules, RoundsTheExactValueToThreeDecimals) {
  const std::vector<std::pair<double, double>> cases = {
      {100.0625, 100.062},  // exact tie: to even
      {100.0635, 100.064},  // not exact: the value lies above
      {0.1875, 0.188},      // exact tie: to even
      {91.2345, 91.234},    // just below the half
      {91.0005, 91.001},    // just above the half
      {1.0005, 1.0},        // just below
      {91.4, 91.4},        {600.0, 600.0}, {-1.0625, -1.062}, {0.0004, 0.0},
  };
  for (auto [value, rounded] : cases) {
    EXPECT_EQ(LapRecorder::_round_lap_time(value), rounded) << value;
  }
  EXPECT_TRUE(std::isnan(LapRecorder::_round_lap_time(std::nan(""))));
}

// A recorder with a recording uploader, a pilot and a site; `lap` drives one full lap of 100
// samples (5 m to 4100 m, lap timer 0.5 s to 91.3 s) and its roll-over frame.
class LapFinalisationTest : public ::testing::Test {
 protected:
  LapFinalisationTest() : recorder(make()) {}

  LapRecorder make(std::string pilot = "TurboKoala", std::string site = "http://127.0.0.1:9") {
    LapRecorderOptions options;
    options.uploader = uploader;
    options.pilot_name = std::move(pilot);
    options.site_url = std::move(site);
    options.pilot_id = "p1";
    return LapRecorder(dir.path() / "laps", 80, options);
  }

  void lap(int count = 100, double to_m = 4100.0, double t1 = 91.3,
           std::function<void(TelemetryFrame&)> rollover = {}) {
    drive(recorder, count, 5.0, to_m, 0.5, t1, 1);
    TelemetryFrame f = driving_frame(2.0, 2, 0.05);
    f.last_lap_time_s = 92.1;  // the game still shows the lap before
    if (rollover) rollover(f);
    recorder.update(f);
    distance_ = 2.0;
  }

  // The next frame of lap 2, showing `official` as the last lap time.
  void next(double official = 92.1) {
    distance_ += 20.0;
    TelemetryFrame f = driving_frame(distance_, 2, distance_ / 45.0);
    f.last_lap_time_s = official;
    recorder.update(f);
  }

  TempDir dir;
  std::shared_ptr<RecordingUploader> uploader = std::make_shared<RecordingUploader>();
  LapRecorder recorder;
  double distance_ = 0.0;
};

TEST_F(LapFinalisationTest, CommitsOnTheFrameThatShowsAFreshOfficialTime) {
  lap();
  ASSERT_TRUE(recorder.lap_pending());
  EXPECT_EQ(recorder.current_samples().size(), 1u) << "the roll-over frame opens the new lap";
  next();
  next();
  recorder.update(TelemetryFrame{});  // disconnected frames do not count down
  EXPECT_FALSE(recorder.last_completed());
  next(91.4);
  ASSERT_TRUE(recorder.last_completed());
  EXPECT_FALSE(recorder.lap_pending());
  const LapData& done = *recorder.last_completed();
  EXPECT_EQ(done.lap_time_s, 91.4);
  EXPECT_EQ(done.track, TRACK);
  EXPECT_EQ(done.car, CAR);
  ASSERT_EQ(done.samples.size(), 100u);
  EXPECT_EQ(done.samples.front().time_s, 0.0);
  EXPECT_NEAR(done.samples.back().time_s, 91.4, 1e-9);
  EXPECT_EQ(done.max_speed_kmh, 150.0);
  // Events keep the times of their samples before alignment.
  ASSERT_FALSE(done.events.empty());
  EXPECT_EQ(done.events.front().time_s, 0.5);
}

TEST_F(LapFinalisationTest, OfficialTimeAlreadyOnTheRollOverFrameWaitsEightFrames) {
  lap(100, 4100.0, 91.3, [](TelemetryFrame& f) { f.last_lap_time_s = 91.4; });
  for (int i = 0; i < 7; ++i) {
    next(91.4);
    recorder.update(TelemetryFrame{});
  }
  EXPECT_TRUE(recorder.lap_pending());
  next(91.4);
  ASSERT_TRUE(recorder.last_completed());
  EXPECT_EQ(recorder.last_completed()->lap_time_s, 91.4);
}

TEST_F(LapFinalisationTest, LapTimeComesFromOfficialOrEstimate) {
  struct Case {
    double official;  // shown from the first frame after the roll-over
    double timer_end;
    double lap_time;
  };
  const std::vector<Case> cases = {
      {0.0, 91.3, 91.3},                             // no official time: the estimate
      {-1.0, 91.3, 91.3},      {120.0, 91.3, 91.3},  // outside the tolerance
      {91.2345, 91.3, 91.234},                       // rounded; samples keep the exact time
      {91.0005, 91.3, 91.001},
  };
  for (const Case& c : cases) {
    recorder = make();
    lap(100, 4100.0, c.timer_end);
    for (int i = 0; i < 8; ++i) next(c.official);
    ASSERT_TRUE(recorder.last_completed()) << c.official;
    EXPECT_EQ(recorder.last_completed()->lap_time_s, c.lap_time) << c.official;
  }
  EXPECT_NEAR(recorder.last_completed()->samples.back().time_s, 91.0005, 1e-9);
}

TEST_F(LapFinalisationTest, ChecksDropLapsWithoutTrace) {
  struct Case {
    const char* name;
    int count;
    double to_m;
    double timer_end;
    bool invalid;
    bool kept;
  };
  const std::vector<Case> cases = {
      {"valid", 100, 4100.0, 91.3, false, true},
      {"invalid flag on the roll-over frame", 100, 4100.0, 91.3, true, false},
      {"80 samples", 80, 4100.0, 91.3, false, true},
      {"short of 88 % of the track", 100, 3690.0, 91.3, false, false},
      {"20 s passes", 100, 4100.0, 20.0, false, true},
      {"below 20 s", 100, 4100.0, 19.99, false, false},
      {"600 s passes", 100, 4100.0, 600.0, false, true},
      {"above 600 s", 100, 4100.0, 600.5, false, false},
  };
  for (const Case& c : cases) {
    TempDir fresh;
    recorder = LapRecorder(fresh.path(), 80, [&] {
      LapRecorderOptions o;
      o.uploader = uploader;
      o.pilot_name = "TurboKoala";
      o.site_url = "http://127.0.0.1:9";
      return o;
    }());
    uploader->submissions.clear();
    lap(c.count, c.to_m, c.timer_end, [&](TelemetryFrame& f) {
      f.lap_invalidated = c.invalid;
      f.last_lap_time_s = 0.0;
    });
    EXPECT_TRUE(recorder.lap_pending()) << c.name;
    for (int i = 0; i < 8; ++i) next(0.0);
    EXPECT_FALSE(recorder.lap_pending()) << c.name;
    EXPECT_EQ(static_cast<bool>(recorder.last_completed()), c.kept) << c.name;
    EXPECT_EQ(uploader->submissions.size(), c.kept ? 1u : 0u) << c.name;
    EXPECT_EQ(static_cast<bool>(recorder.reference()), c.kept) << c.name;
    EXPECT_EQ(std::filesystem::exists(recorder.reference_path(TRACK, CAR)), c.kept) << c.name;
  }
}

TEST_F(LapFinalisationTest, TooShortLapIsNeverPending) {
  lap(79);
  EXPECT_FALSE(recorder.lap_pending());
  EXPECT_EQ(recorder.current_samples().size(), 1u);
}

TEST_F(LapFinalisationTest, PromotesOnlyAStrictlyFasterLap) {
  struct Case {
    std::optional<double> reference_time;  // absent: no reference
    double lap_time;
    bool promoted;
  };
  const std::vector<Case> cases = {
      {std::nullopt, 91.4, true},
      {91.4, 91.4, false},
      {91.4, 91.399, true},
      {91.4, 91.401, false},
      {0.0, 95.0, true},  // a stored reference without a time
      {-1.0, 95.0, true},
      {std::numeric_limits<double>::quiet_NaN(), 95.0, true},
      {std::numeric_limits<double>::infinity(), 95.0, true},
      {-std::numeric_limits<double>::infinity(), 95.0, true},
  };
  for (const Case& c : cases) {
    recorder = make();
    std::filesystem::remove(recorder.reference_path(TRACK, CAR));
    LapPtr seeded;
    if (c.reference_time) {
      auto ref = std::make_shared<LapData>();
      ref->track = TRACK;
      ref->car = CAR;
      ref->lap_time_s = *c.reference_time;
      recorder.seed_reference(ref);
      seeded = ref;
    }
    lap(100, 4100.0, 91.3);
    for (int i = 0; i < 8 && recorder.lap_pending(); ++i) next(c.lap_time);
    ASSERT_TRUE(recorder.last_completed());
    const std::string what = std::to_string(c.lap_time);
    if (c.promoted) {
      EXPECT_EQ(recorder.reference(), recorder.last_completed()) << what;
      EXPECT_EQ(recorder.reference_channels().lap(), recorder.last_completed()) << what;
      EXPECT_EQ(read_whole_file(recorder.reference_path(TRACK, CAR)),
                lap_document_text(*recorder.last_completed()))
          << what;
    } else {
      EXPECT_EQ(recorder.reference(), seeded) << what;
      EXPECT_FALSE(std::filesystem::exists(recorder.reference_path(TRACK, CAR))) << what;
    }
  }
}

TEST_F(LapFinalisationTest, ChangeOfCarDiscardsThePendingLap) {
  lap();
  ASSERT_TRUE(recorder.lap_pending());
  TelemetryFrame other = driving_frame(30.0, 2, 1.0);
  other.car = "Other Car";
  recorder.update(other);
  EXPECT_FALSE(recorder.lap_pending());
  for (int i = 0; i < 8; ++i) next(91.4);
  EXPECT_FALSE(recorder.last_completed());
  EXPECT_TRUE(uploader->submissions.empty());
}

TEST_F(LapFinalisationTest, HandsValidLapsToTheUploaderAndShowsItsStatus) {
  lap();
  // Whatever the uploader has finished is taken on the next update.
  uploader->next_status = "Enviado ao site \u00b7 TurboKoala";
  next();
  EXPECT_EQ(recorder.last_upload_status, "Enviado ao site \u00b7 TurboKoala");
  recorder.last_upload_status.clear();
  for (int i = 0; i < 8; ++i) next(91.4);
  ASSERT_EQ(uploader->submissions.size(), 1u);
  EXPECT_EQ(uploader->submissions[0].lap, recorder.last_completed());
  EXPECT_EQ(uploader->submissions[0].site_url, "http://127.0.0.1:9");
  EXPECT_EQ(uploader->submissions[0].pilot_name, "TurboKoala");
  // An answer that comes later shows on the next update, even a disconnected one.
  uploader->next_status = "Falha no envio: erro";
  recorder.update(TelemetryFrame{});
  EXPECT_EQ(recorder.last_upload_status, "Falha no envio: erro");
}

TEST_F(LapFinalisationTest, NoUploadWithoutPilotOrSite) {
  for (const auto& [pilot, site] : std::vector<std::pair<std::string, std::string>>{
           {"", "http://127.0.0.1:9"}, {"TurboKoala", ""}}) {
    recorder = make(pilot, site);
    recorder.last_upload_status = "before";
    uploader->submissions.clear();
    lap();
    for (int i = 0; i < 8; ++i) next(91.4);
    ASSERT_TRUE(recorder.last_completed());
    EXPECT_TRUE(uploader->submissions.empty());
    EXPECT_EQ(recorder.last_upload_status, "before");
  }
}

TEST_F(LapFinalisationTest, LibraryFailureStillUploadsAndPromotes) {
  write_file_atomic(dir.path() / "not-a-folder", "x");
  LapRecorderOptions options;
  options.uploader = uploader;
  options.pilot_name = "TurboKoala";
  options.site_url = "http://127.0.0.1:9";
  options.library_dir = dir.path() / "not-a-folder" / "data";
  recorder = LapRecorder(dir.path() / "laps", 80, options);
  lap();
  for (int i = 0; i < 8; ++i) next(91.4);
  ASSERT_TRUE(recorder.last_completed());
  EXPECT_EQ(uploader->submissions.size(), 1u);
  EXPECT_EQ(recorder.reference(), recorder.last_completed());
}

TEST_F(LapFinalisationTest, UnwritableReferenceFileStillPromotesInMemory) {
  std::filesystem::create_directory(recorder.reference_path(TRACK, CAR));
  lap();
  for (int i = 0; i < 8; ++i) next(91.4);
  ASSERT_TRUE(recorder.last_completed());
  EXPECT_EQ(recorder.reference(), recorder.last_completed());
  EXPECT_TRUE(std::filesystem::is_directory(recorder.reference_path(TRACK, CAR)));
}

}  // namespace
}  // namespace pistaro
