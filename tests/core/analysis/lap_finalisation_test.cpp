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
#include "core/league/lap_uploader.h"
#include "core/library/reference_shelf.h"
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
    shelf = std::make_shared<ReferenceShelf>(laps.value_or(dir.path() / "laps"));
    options.references = shelf;
    outlet = std::make_shared<LapOutlet>(options);
    return LapRecorder(shelf, 80, outlet);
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

  // Drives `count` frames of lap `lap_number` (see testing::drive), ticking the outlet too.
  void run(int count, double from_m, double to_m, double t0, double t1, std::int64_t lap_number = 1,
           std::function<void(TelemetryFrame&)> make = {}) {
    drive(recorder, count, from_m, to_m, t0, t1, lap_number, [&](TelemetryFrame& f) {
      if (make) make(f);
    });
    outlet->poll();
  }

  // The car crosses the line into lap `lap_number`; the game shows `official` from the third
  // frame after the crossing (the lap before showed 92.1), and eight frames are driven.
  void cross(std::int64_t lap_number, double official,
             std::function<void(TelemetryFrame&)> make = {}) {
    for (int i = 0; i < 9; ++i) {
      TelemetryFrame f = driving_frame(2.0 + 20.0 * i, lap_number, 0.05 + 0.45 * i);
      f.last_lap_time_s = i >= 3 ? official : 92.1;
      if (make) make(f);
      tick(f);
    }
  }

  // A recorder with a library and reference folder of its own under `where`.
  void fresh(const TempDir& where) {
    uploader->submissions.clear();
    recorder =
        make("TurboKoala", "http://127.0.0.1:9", where.path() / "data", where.path() / "laps");
  }

  // Every file under `folder` (none when it does not exist).
  static std::vector<std::filesystem::path> files_in(const std::filesystem::path& folder) {
    std::vector<std::filesystem::path> out;
    std::error_code ec;
    for (std::filesystem::recursive_directory_iterator it(folder, ec), end; !ec && it != end;
         it.increment(ec)) {
      if (it->is_regular_file()) out.push_back(it->path());
    }
    return out;
  }

  TempDir dir;
  std::shared_ptr<RecordingUploader> uploader = std::make_shared<RecordingUploader>();
  std::shared_ptr<LapOutlet> outlet;
  std::shared_ptr<ReferenceShelf> shelf;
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
    EXPECT_EQ(std::filesystem::exists(shelf->path_for(TRACK, CAR)), c.kept) << c.name;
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
    std::filesystem::remove(shelf->path_for(TRACK, CAR));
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
      EXPECT_EQ(read_whole_file(shelf->path_for(TRACK, CAR)),
                lap_document_text(*recorder.last_completed()))
          << what;
    } else {
      EXPECT_EQ(recorder.reference(), seeded) << what;
      EXPECT_FALSE(std::filesystem::exists(shelf->path_for(TRACK, CAR))) << what;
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
  std::filesystem::create_directory(shelf->path_for(TRACK, CAR));
  lap();
  for (int i = 0; i < 8; ++i) next(91.4);
  ASSERT_TRUE(recorder.last_completed());
  EXPECT_EQ(recorder.reference(), recorder.last_completed());
  EXPECT_TRUE(std::filesystem::is_directory(shelf->path_for(TRACK, CAR)));
}

// A lap counts only when the recorder saw it from the line to the line, under a clock that ran on:
// anything else reaches neither the library, the site nor the reference file.
TEST_F(LapFinalisationTest, OnlyLapsSeenFromTheLineToTheLineAreKept) {
  const auto short_track = [](TelemetryFrame& f) { f.track_length_m = 2000.0; };
  const auto kart_track = [](TelemetryFrame& f) { f.track_length_m = 500.0; };
  struct Case {
    const char* name;
    std::function<void()> drive;
    std::int64_t next_lap;                               // the lap number after the line
    std::optional<double> lap_time;                      // absent: nothing kept
    std::function<void(TelemetryFrame&)> crossing = {};  // changes the frames after the line
  };
  const std::vector<Case> cases = {
      {"whole lap", [this] { run(100, 5.0, 4100.0, 0.5, 91.3); }, 2, 91.4},
      {"overlay started 150 m into the lap", [this] { run(100, 150.0, 4100.0, 3.4, 91.3); }, 2,
       std::nullopt},
      {"overlay started 250 m into the lap", [this] { run(100, 250.0, 4100.0, 5.6, 91.3); }, 2,
       std::nullopt},
      {"overlay started 9 m into the lap", [this] { run(100, 9.0, 4100.0, 0.7, 91.3); }, 2, 91.4},
      {"started mid-lap, then a whole lap",
       [this] {
         run(60, 1500.0, 4100.0, 33.0, 91.3, 1);
         run(100, 2.0, 4100.0, 0.05, 91.3, 2);
       },
       3, 91.4},
      {"fell back 100 m at 1800 m of 2000, then drove on",
       [&] {
         run(100, 5.0, 1800.0, 0.5, 44.6, 1, short_track);
         run(20, 1700.0, 1990.0, 44.7, 51.0, 1, short_track);
       },
       2, std::nullopt},
      {"reset to the pits 200 m past the line, then a 'lap' from there",
       [&] {
         run(100, 5.0, 1800.0, 0.5, 44.6, 1, short_track);
         run(100, 200.0, 1990.0, 0.5, 40.0, 1, short_track);
       },
       2, std::nullopt},
      {"whole lap of a 500 m track", [&] { run(100, 4.0, 495.0, 0.4, 24.9, 1, kart_track); }, 2,
       25.0, kart_track},
      {"three fifths of a 500 m track", [&] { run(100, 4.0, 300.0, 0.4, 24.9, 1, kart_track); }, 2,
       std::nullopt, kart_track},
      {"clock restarted mid-lap",
       [this] {
         run(50, 5.0, 2000.0, 0.5, 45.0);
         run(50, 2040.0, 4100.0, 0.03, 24.61);
       },
       2, std::nullopt},
      {"30 frames a second with distance jitter, 30 m fall-backs and clock noise",
       [this] {
         run(2740, 5.0, 4100.0, 0.5, 91.3, 1, [n = 0](TelemetryFrame& f) mutable {
           ++n;
           if (n % 5 == 0) f.lap_distance_m -= 2.0;
           if (n % 97 == 0) f.lap_distance_m -= 30.0;
           if (n % 7 == 0) f.current_time_s -= 0.05;
         });
       },
       2, 91.4},
  };
  for (const Case& c : cases) {
    TempDir where;
    fresh(where);
    c.drive();
    cross(c.next_lap, c.lap_time.value_or(92.1), c.crossing);
    EXPECT_FALSE(recorder.lap_pending()) << c.name;
    const auto library = files_in(where.path() / "data" / "laps");
    const auto references = files_in(where.path() / "laps");
    if (!c.lap_time) {
      EXPECT_FALSE(recorder.last_completed())
          << c.name << ": kept " << recorder.last_completed()->lap_time_s;
      EXPECT_TRUE(uploader->submissions.empty()) << c.name;
      EXPECT_TRUE(library.empty()) << c.name;
      EXPECT_TRUE(references.empty()) << c.name;
      EXPECT_FALSE(recorder.reference()) << c.name;
      continue;
    }
    ASSERT_TRUE(recorder.last_completed()) << c.name;
    EXPECT_EQ(recorder.last_completed()->lap_time_s, *c.lap_time) << c.name;
    EXPECT_EQ(uploader->submissions.size(), 1u) << c.name;
    EXPECT_EQ(library.size(), 1u) << c.name;
    EXPECT_EQ(references.size(), 1u) << c.name;
  }
}

// The distance falling to the line while the lap number stays is a lap end only when the game
// times the lap: a session restarted, a return to the menus or the game started again just short
// of the line look the same, and the cut lap still covers most of the track.
TEST_F(LapFinalisationTest, AFallOfTheDistanceAloneNeedsTheGamesTime) {
  struct After {
    std::int64_t lap_number;
    double official;  // shown by this frame
    bool in_menus = false;
  };
  struct Case {
    const char* name;
    std::vector<After> frames;       // from the roll-over frame on; the lap before showed 92.1
    std::optional<double> lap_time;  // absent: nothing kept
  };
  const auto same = [](std::int64_t n, double official, bool menus = false) {
    return std::vector<After>(9, After{n, official, menus});
  };
  std::vector<After> late_time = same(1, 92.1);
  for (std::size_t i = 3; i < late_time.size(); ++i) late_time[i].official = 91.4;
  std::vector<After> late_number = same(2, 92.1);
  late_number[0].lap_number = 1;
  for (std::size_t i = 2; i < late_number.size(); ++i) late_number[i].official = 91.4;
  const std::vector<Case> cases = {
      {"session restarted short of the line", same(1, 92.1), std::nullopt},
      {"restarted, the game's times cleared", same(1, 0.0), std::nullopt},
      {"back to the menus", same(0, 0.0, true), std::nullopt},
      {"the game started again", same(0, 0.0), std::nullopt},
      {"crossed, the lap number stays, the time comes later", late_time, 91.4},
      {"crossed, the time already on the roll-over frame", same(1, 91.4), 91.4},
      {"crossed, the lap number a frame late", late_number, 91.4},
  };
  for (const Case& c : cases) {
    TempDir where;
    fresh(where);
    run(100, 5.0, 4065.0, 0.5, 90.5, 1, [](TelemetryFrame& f) { f.last_lap_time_s = 92.1; });
    for (std::size_t i = 0; i < c.frames.size(); ++i) {
      const After& a = c.frames[i];
      TelemetryFrame f = driving_frame(2.0 + 20.0 * static_cast<double>(i), a.lap_number,
                                       0.05 + 0.45 * static_cast<double>(i));
      f.last_lap_time_s = a.official;
      if (a.in_menus) {
        f.game_state = GAME_FRONT_END;
        f.track.clear();
        f.car.clear();
        f.lap_distance_m = 0.0;
      }
      tick(f);
    }
    EXPECT_FALSE(recorder.lap_pending()) << c.name;
    const auto library = files_in(where.path() / "data" / "laps");
    if (!c.lap_time) {
      EXPECT_FALSE(recorder.last_completed())
          << c.name << ": kept " << recorder.last_completed()->lap_time_s;
      EXPECT_TRUE(uploader->submissions.empty()) << c.name;
      EXPECT_TRUE(library.empty()) << c.name;
      EXPECT_TRUE(files_in(where.path() / "laps").empty()) << c.name;
      continue;
    }
    ASSERT_TRUE(recorder.last_completed()) << c.name;
    EXPECT_EQ(recorder.last_completed()->lap_time_s, *c.lap_time) << c.name;
    EXPECT_EQ(library.size(), 1u) << c.name;
  }
}

TEST_F(LapFinalisationTest, NonFiniteValuesNeverReachALap) {
  constexpr double NaN = std::numeric_limits<double>::quiet_NaN();
  constexpr double INF = std::numeric_limits<double>::infinity();
  struct Field {
    const char* name;
    double TelemetryFrame::*member;
  };
  const std::vector<Field> fields = {
      {"distance", &TelemetryFrame::lap_distance_m},
      {"time", &TelemetryFrame::current_time_s},
      {"speed", &TelemetryFrame::speed_kmh},
      {"throttle", &TelemetryFrame::throttle},
      {"brake", &TelemetryFrame::brake},
      {"steering", &TelemetryFrame::steering},
      {"rpm", &TelemetryFrame::rpm},
  };
  const auto clean_text = [](const std::string& text) {
    return text.find("NaN") == std::string::npos && text.find("Infinity") == std::string::npos;
  };
  for (const Field& field : fields) {
    for (double bad : {NaN, INF, -INF}) {
      const std::string what = std::string(field.name) + " = " + std::to_string(bad);
      // Every seventh frame is broken, including the one before the line: the lap keeps the
      // rest and still ends at the line.
      TempDir where;
      fresh(where);
      int frame = 0;
      run(120, 5.0, 4100.0, 0.5, 91.3, 1, [&](TelemetryFrame& f) {
        if (++frame % 7 == 0 || frame == 120) f.*field.member = bad;
      });
      cross(2, 91.4);
      const bool carried = field.member == &TelemetryFrame::current_time_s && bad < 0.0;
      ASSERT_TRUE(recorder.last_completed()) << what;
      const LapData& lap = *recorder.last_completed();
      // A negative time is the game's "no time" and carries the last one; the rest is dropped.
      EXPECT_EQ(lap.samples.size(), carried ? 120u : 120u - 18u) << what;
      EXPECT_EQ(lap.lap_time_s, 91.4) << what;
      for (const Sample& s : lap.samples) ASSERT_TRUE(finite_sample(s)) << what;
      EXPECT_TRUE(clean_text(lap_document_text(lap))) << what;
      const auto library = files_in(where.path() / "data" / "laps");
      ASSERT_EQ(library.size(), 1u) << what;
      EXPECT_TRUE(clean_text(read_whole_file(library[0]))) << what;
      EXPECT_TRUE(clean_text(read_whole_file(shelf->path_for(TRACK, CAR)))) << what;
      ASSERT_EQ(uploader->submissions.size(), 1u) << what;
      EXPECT_TRUE(clean_text(lap_document_text(*uploader->submissions[0].lap))) << what;

      // Broken on two frames of three: too little is left to be a lap.
      TempDir other;
      fresh(other);
      frame = 0;
      run(120, 5.0, 4100.0, 0.5, 91.3, 1, [&](TelemetryFrame& f) {
        if (++frame % 3 != 0) f.*field.member = bad;
      });
      cross(2, 91.4);
      EXPECT_EQ(static_cast<bool>(recorder.last_completed()), carried) << what << ", most broken";
      EXPECT_EQ(files_in(other.path()).empty(), !carried) << what << ", most frames broken";
      EXPECT_EQ(uploader->submissions.size(), carried ? 1u : 0u) << what << ", most broken";
    }
  }
  // Broken official times and track length on the frames after the line: the estimate is used.
  for (double bad : {NaN, INF, -INF}) {
    TempDir where;
    fresh(where);
    run(100, 5.0, 4100.0, 0.5, 91.3);
    cross(2, bad, [bad](TelemetryFrame& f) { f.track_length_m = bad; });
    ASSERT_TRUE(recorder.last_completed()) << bad;
    EXPECT_EQ(recorder.last_completed()->lap_time_s, 91.3) << bad;
  }
}

// Each sample keeps where the car was, to the centimetre; a position that is no number is left
// out of its sample only, and positions that never move (a source or recording without them)
// are no track and leave the lap without any.
TEST_F(LapFinalisationTest, LapsCarryPositionsThatDrawATrack) {
  constexpr double NaN = std::numeric_limits<double>::quiet_NaN();
  const auto circle = [](TelemetryFrame& f) {
    const double a = f.lap_distance_m / 4200.0 * 2.0 * 3.141592653589793;
    f.position = WorldPosition{668.123456 * std::cos(a), -668.0 * std::sin(a) + 0.004};
  };
  struct Case {
    const char* what;
    std::function<void(TelemetryFrame&, int)> dress;
    bool positions;
  };
  const std::vector<Case> cases = {
      {"a loop", [&](TelemetryFrame& f, int) { circle(f); }, true},
      {"a loop with a broken frame",
       [&](TelemetryFrame& f, int i) {
         circle(f);
         if (i == 50) f.position->z_m = NaN;
       },
       true},
      {"standing at the origin", [](TelemetryFrame& f, int) { f.position = WorldPosition{}; },
       false},
      {"within a few metres",
       [](TelemetryFrame& f, int i) {
         f.position = WorldPosition{100.0 + i % 7, 50.0};
       },
       false},
      {"no position", [](TelemetryFrame&, int) {}, false},
  };
  for (const Case& c : cases) {
    TempDir where;
    fresh(where);
    int frame = 0;
    run(100, 5.0, 4100.0, 0.5, 91.3, 1, [&](TelemetryFrame& f) { c.dress(f, frame++); });
    cross(2, 91.4);
    ASSERT_TRUE(recorder.last_completed()) << c.what;
    const LapData& lap = *recorder.last_completed();
    ASSERT_EQ(lap.samples.size(), 100u) << c.what;
    const std::string stored = read_whole_file(files_in(where.path() / "data" / "laps").at(0));
    EXPECT_EQ(stored.find("\"x_m\"") != std::string::npos, c.positions) << c.what;
    for (std::size_t i = 0; i < lap.samples.size(); ++i) {
      const Sample& s = lap.samples[i];
      if (!c.positions || (std::string(c.what).find("broken") != std::string::npos && i == 50)) {
        EXPECT_FALSE(s.position) << c.what << " " << i;
        continue;
      }
      ASSERT_TRUE(s.position) << c.what << " " << i;
      TelemetryFrame expected = driving_frame(s.distance_m);
      circle(expected);
      EXPECT_EQ(s.position->x_m, std::round(expected.position->x_m * 100.0) / 100.0) << i;
      EXPECT_EQ(s.position->z_m, std::round(expected.position->z_m * 100.0) / 100.0) << i;
    }
  }
}

TEST_F(LapFinalisationTest, ALapKeepsTheNamesItWasDrivenUnder) {
  struct Case {
    const char* name;
    std::string track, car;  // on the frames from the line on
  };
  const std::vector<Case> cases = {
      {"blank track and car", "", ""},
      {"blank track", "", CAR},
      {"blank car", TRACK, ""},
  };
  for (const Case& c : cases) {
    TempDir where;
    fresh(where);
    run(100, 5.0, 4100.0, 0.5, 91.3);
    // The line is crossed on blank names; the names come back a few frames later.
    int frame = 0;
    cross(2, 91.4, [&](TelemetryFrame& f) {
      if (frame++ < 4) {
        f.track = c.track;
        f.car = c.car;
      }
    });
    ASSERT_TRUE(recorder.last_completed()) << c.name;
    EXPECT_EQ(recorder.last_completed()->track, TRACK) << c.name;
    EXPECT_EQ(recorder.last_completed()->car, CAR) << c.name;
    EXPECT_EQ(files_in(where.path() / "laps"),
              std::vector<std::filesystem::path>{shelf->path_for(TRACK, CAR)})
        << c.name;
    const auto library = files_in(where.path() / "data" / "laps");
    ASSERT_EQ(library.size(), 1u) << c.name;
    EXPECT_EQ(parse_lap_document(read_whole_file(library[0])).track, TRACK) << c.name;
    ASSERT_EQ(uploader->submissions.size(), 1u) << c.name;
    EXPECT_EQ(uploader->submissions[0].lap->car, CAR) << c.name;
  }

  // A game that never names the car: the lap is stored under its track, as it always was.
  {
    TempDir where;
    fresh(where);
    const auto no_car = [](TelemetryFrame& f) { f.car.clear(); };
    run(100, 5.0, 4100.0, 0.5, 91.3, 1, no_car);
    cross(2, 91.4, no_car);
    ASSERT_TRUE(recorder.last_completed());
    EXPECT_EQ(recorder.last_completed()->track, TRACK);
    EXPECT_EQ(recorder.last_completed()->car, "");
    EXPECT_TRUE(std::filesystem::is_regular_file(shelf->path_for(TRACK, "")));
  }

  // A lap driven with no names at all has none to keep: it is no lap.
  TempDir where;
  fresh(where);
  const auto blank = [](TelemetryFrame& f) {
    f.track.clear();
    f.car.clear();
  };
  run(100, 5.0, 4100.0, 0.5, 91.3, 1, blank);
  cross(2, 91.4, blank);
  EXPECT_FALSE(recorder.last_completed());
  EXPECT_TRUE(files_in(where.path()).empty());
  EXPECT_TRUE(uploader->submissions.empty());
}

// The web panel sets a reference by writing its file while the overlay runs: the recorder takes
// it up, compares the next lap with it and does not write a slower lap over it.
TEST_F(LapFinalisationTest, AReferenceFileWrittenElsewhereIsTakenUp) {
  const auto stored_lap = [](double lap_time, int count) {
    auto lap = std::make_shared<LapData>();
    lap->track = TRACK;
    lap->car = CAR;
    lap->lap_time_s = lap_time;
    for (int i = 0; i < count; ++i) {
      lap->samples.push_back(Sample{2.0 + i * 4100.0 / count, i * lap_time / count, 160.0});
    }
    return lap;
  };
  enum class When { BEFORE_THE_LAP, JUST_BEFORE_THE_LINE };
  for (When when : {When::BEFORE_THE_LAP, When::JUST_BEFORE_THE_LINE}) {
    TempDir where;
    fresh(where);
    const std::filesystem::path file = shelf->path_for(TRACK, CAR);
    write_file_atomic(file, lap_document_text(*stored_lap(95.0, 100)));
    run(10, 5.0, 50.0, 0.5, 1.3);
    ASSERT_TRUE(recorder.reference());
    ASSERT_EQ(recorder.reference()->lap_time_s, 95.0) << "the stored file is read";
    const auto chosen = [&] { write_file_atomic(file, lap_document_text(*stored_lap(90.5, 120))); };
    if (when == When::BEFORE_THE_LAP) chosen();
    run(200, 60.0, 4100.0, 1.4, 91.3);  // more frames than the recorder lets pass between looks
    if (when == When::BEFORE_THE_LAP) {
      ASSERT_EQ(recorder.reference()->lap_time_s, 90.5) << "taken up while driving";
      // Both stored laps run at an even pace: 2050 m past their first sample is half the lap.
      EXPECT_NEAR(*recorder.delta_to_reference(2052.0, 50.0), 50.0 - 90.5 / 2, 1e-9)
          << "the delta follows it";
    } else {
      chosen();
    }
    cross(2, 91.4);
    ASSERT_TRUE(recorder.last_completed());
    EXPECT_EQ(recorder.last_completed()->lap_time_s, 91.4);
    EXPECT_EQ(recorder.reference()->lap_time_s, 90.5);
    EXPECT_EQ(parse_lap_document(read_whole_file(file)).lap_time_s, 90.5)
        << "a slower lap is not written over the one chosen";
  }
}

TEST_F(LapFinalisationTest, AReferenceRecordedFromMidLapIsReplacedByTheNextValidLap) {
  struct Case {
    double first_m;  // of the stored reference, which is faster than the lap driven
    bool replaced;
  };
  for (const Case& c : std::vector<Case>{{200.0, true}, {3.0, false}, {0.0, false}}) {
    TempDir where;
    fresh(where);
    auto stored = std::make_shared<LapData>();
    stored->track = TRACK;
    stored->car = CAR;
    stored->lap_time_s = 80.0;
    for (int i = 0; i < 100; ++i) {
      stored->samples.push_back(Sample{c.first_m + i * 40.0, i * 0.8, 160.0});
    }
    write_file_atomic(shelf->path_for(TRACK, CAR), lap_document_text(*stored));
    run(100, 5.0, 4100.0, 0.5, 91.3);
    ASSERT_TRUE(recorder.reference()) << c.first_m << ": the stored file is read";
    cross(2, 91.4);
    ASSERT_TRUE(recorder.last_completed()) << c.first_m;
    EXPECT_EQ(recorder.reference() == recorder.last_completed(), c.replaced) << c.first_m;
    const LapData on_disk = parse_lap_document(read_whole_file(shelf->path_for(TRACK, CAR)));
    EXPECT_EQ(on_disk.lap_time_s, c.replaced ? 91.4 : 80.0) << c.first_m;
  }
}

// The web panel's choice lands while the overlay's lap is on its way to the file (after the
// recorder looked at it, while the lap is handed to the upload): the lap, faster than the old
// reference but slower than the choice, must not replace the choice, and the overlay then drives
// against the choice.
TEST(LapFinalisationRace, AChoiceMadeWhileTheLapIsOnItsWayStays) {
  TempDir dir;
  const auto laps = dir.path() / "laps";
  auto chosen = std::make_shared<LapData>();
  chosen->track = TRACK;
  chosen->car = CAR;
  chosen->lap_time_s = 90.5;
  for (int i = 0; i < 120; ++i) chosen->samples.push_back(Sample{2.0 + i * 34.0, i * 0.75, 160.0});

  // Chooses in the panel's own shelf at the moment the overlay hands its lap to the upload.
  class ChoosingUploader final : public LapUploader {
   public:
    ChoosingUploader(std::filesystem::path laps, LapPtr chosen)
        : panel_(std::move(laps)), chosen_(std::move(chosen)) {}
    void submit(UploadJob) override { panel_.keep(chosen_); }
    std::optional<std::string> take_status() override { return std::nullopt; }

   private:
    ReferenceShelf panel_;
    LapPtr chosen_;
  };

  auto shelf = std::make_shared<ReferenceShelf>(laps);
  LapOutletOptions options;
  options.pilot_name = "TurboKoala";
  options.site_url = "http://127.0.0.1:9";
  options.uploader = std::make_shared<ChoosingUploader>(laps, chosen);
  options.references = shelf;
  LapRecorder recorder(shelf, 80, std::make_shared<LapOutlet>(options));
  drive(recorder, 100, 5.0, 4100.0, 0.5, 91.3, 1);
  // The game shows the lap's time from the roll-over frame on: the lap is committed on the
  // eighth frame after it.
  for (int i = 0; i <= 8; ++i) {
    TelemetryFrame f = driving_frame(2.0 + i, 2, 0.05 + i * 0.03);
    f.last_lap_time_s = 91.4;
    recorder.update(f);
  }

  ASSERT_TRUE(recorder.last_completed());
  EXPECT_EQ(recorder.last_completed()->lap_time_s, 91.4);
  EXPECT_EQ(parse_lap_document(read_whole_file(shelf->path_for(TRACK, CAR))).lap_time_s, 90.5)
      << "the slower lap is not written over the choice";
  ASSERT_TRUE(recorder.reference());
  EXPECT_EQ(recorder.reference()->lap_time_s, 90.5) << "the overlay drives against the choice";
}

}  // namespace
}  // namespace pistaro
