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
#include "core/session/lap_outlet.h"
#include "core/util/atomic_file.h"
#include "test_support/temp_dir.h"

namespace pistaro {
namespace {

using testing::CAR;
using testing::drive;
using testing::driving_frame;
using testing::RecordingUploader;
using testing::TRACK;

// A recorder whose outlet has a recording uploader, a pilot and a site; `lap` drives one full lap
// of 100 samples (5 m to 4100 m, lap timer 0.5 s to 91.3 s) and its roll-over frame. `next` and
// `tick` poll the outlet after the recorder, as the overlay's tick does.
class LapFinalisationTest : public ::testing::Test {
 protected:
  LapFinalisationTest() : recorder(make()) {}

  LapRecorder make(std::string pilot = "TurboKoala", std::string site = "http://127.0.0.1:9",
                   std::optional<std::filesystem::path> library = std::nullopt,
                   std::optional<std::filesystem::path> laps = std::nullopt) {
    LapOutletOptions options;
    options.uploader = uploader;
    options.pilot_name = std::move(pilot);
    options.site_url = std::move(site);
    options.pilot_id = "p1";
    options.library_dir = std::move(library);
    outlet = std::make_shared<LapOutlet>(options);
    return LapRecorder(laps.value_or(dir.path() / "laps"), 80, outlet);
  }

  void tick(const TelemetryFrame& f) {
    recorder.update(f);
    outlet->poll();
  }

  void lap(int count = 100, double to_m = 4100.0, double t1 = 91.3,
           std::function<void(TelemetryFrame&)> rollover = {}) {
    drive(recorder, count, 5.0, to_m, 0.5, t1, 1);
    TelemetryFrame f = driving_frame(2.0, 2, 0.05);
    f.last_lap_time_s = 92.1;  // the game still shows the lap before
    if (rollover) rollover(f);
    tick(f);
    distance_ = 2.0;
  }

  // The next frame of lap 2, showing `official` as the last lap time.
  void next(double official = 92.1) {
    distance_ += 20.0;
    TelemetryFrame f = driving_frame(distance_, 2, distance_ / 45.0);
    f.last_lap_time_s = official;
    tick(f);
  }

  TempDir dir;
  std::shared_ptr<RecordingUploader> uploader = std::make_shared<RecordingUploader>();
  std::shared_ptr<LapOutlet> outlet;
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
    recorder = make("TurboKoala", "http://127.0.0.1:9", std::nullopt, fresh.path());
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
  EXPECT_EQ(outlet->last_upload_status(), "Enviado ao site \u00b7 TurboKoala");
  for (int i = 0; i < 8; ++i) next(91.4);
  ASSERT_EQ(uploader->submissions.size(), 1u);
  EXPECT_EQ(uploader->submissions[0].lap, recorder.last_completed());
  EXPECT_EQ(uploader->submissions[0].site_url, "http://127.0.0.1:9");
  EXPECT_EQ(uploader->submissions[0].pilot_name, "TurboKoala");
  // An answer that comes later shows on the next update, even a disconnected one.
  uploader->next_status = "Falha no envio: erro";
  tick(TelemetryFrame{});
  EXPECT_EQ(outlet->last_upload_status(), "Falha no envio: erro");
}

TEST_F(LapFinalisationTest, NoUploadWithoutPilotOrSite) {
  for (const auto& [pilot, site] : std::vector<std::pair<std::string, std::string>>{
           {"", "http://127.0.0.1:9"}, {"TurboKoala", ""}}) {
    recorder = make(pilot, site);
    uploader->submissions.clear();
    lap();
    for (int i = 0; i < 8; ++i) next(91.4);
    ASSERT_TRUE(recorder.last_completed());
    EXPECT_TRUE(uploader->submissions.empty());
    EXPECT_EQ(outlet->last_upload_status(), "");
  }
}

TEST_F(LapFinalisationTest, LibraryFailureStillUploadsAndPromotes) {
  write_file_atomic(dir.path() / "not-a-folder", "x");
  recorder = make("TurboKoala", "http://127.0.0.1:9", dir.path() / "not-a-folder" / "data");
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
