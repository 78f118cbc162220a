// A scripted session at 30 frames a second through the recorder, with the real lap library in a
// temp folder and a real HTTP server standing in for the reporting site.
#include <gtest/gtest.h>

#include <algorithm>
#include <chrono>
#include <cmath>
#include <filesystem>
#include <limits>
#include <map>
#include <memory>
#include <string>
#include <thread>
#include <vector>

#include "core/analysis/lap_document.h"
#include "core/analysis/lap_recorder.h"
#include "core/league/upload_outbox.h"
#include "core/library/reference_shelf.h"
#include "core/session/lap_outlet.h"
#include "core/util/atomic_file.h"
#include "test_support/held_site_server.h"
#include "test_support/temp_dir.h"

namespace pistaro {
namespace {

using testing::HeldSiteServer;

// The overlay's uploader in the library's folder, one lap at a time so that the site sees the laps
// in the order they were driven.
std::shared_ptr<UploadOutbox> outbox_in(const std::filesystem::path& library) {
  UploadOutboxOptions options;
  options.timeout_s = 10.0;
  options.max_in_flight = 1;
  return std::make_shared<UploadOutbox>(library / OUTBOX_FOLDER, options);
}

constexpr double TRACK_M = 4000.0;
constexpr double FPS = 30.0;
const std::string TRACK_NAME = "Aut\u00f3dromo Teste";
const std::string CAR_NAME = "Carro GT";

// One stretch of driving: the game's lap number while on it, the lap time it would take at its
// pace, and what happens at its end.
struct Stretch {
  // Restart: back to the line with the clock at 0; FallBack: put back `fall_m` on the track.
  enum class End { CrossLine, Restart, FallBack };
  double lap_time_s;
  End end = End::CrossLine;
  double restart_at_m = 0.0;         // for Restart and FallBack
  bool invalid = false;              // the game flags the lap (also on the frame that ends it)
  double fall_m = 0.0;               // for FallBack
  double clock_restart_at_m = -1.0;  // the lap clock restarts here (never when negative)
  bool blank_names_at_line = false;  // the frame that crosses the line has no track or car
  int broken_every = 0;              // every n-th frame carries NaN or infinity (never at 0)
};

class Game {
 public:
  explicit Game(double start_m, double timer_s = 0.0) : distance_(start_m), timer_(timer_s) {}

  // Frames of one stretch, handed to `sink` one by one.
  template <typename Sink>
  void run(const Stretch& s, Sink&& sink) {
    const double speed = TRACK_M / s.lap_time_s;
    bool clock_restarted = false;
    const auto emit = [&](TelemetryFrame f) {
      ++frames_;
      if (s.broken_every > 0 && frames_ % s.broken_every == 0) {
        // A block read half-written: some channels are no numbers.
        f.speed_kmh = std::numeric_limits<double>::quiet_NaN();
        f.rpm = std::numeric_limits<double>::infinity();
        f.throttle = std::numeric_limits<double>::quiet_NaN();
      }
      sink(f);
    };
    for (;;) {
      distance_ += speed / FPS;
      timer_ += 1.0 / FPS;
      if (!clock_restarted && s.clock_restart_at_m >= 0.0 && distance_ >= s.clock_restart_at_m) {
        clock_restarted = true;
        timer_ = 0.0;
      }
      if (s.end == Stretch::End::Restart && distance_ >= s.restart_at_m) {
        distance_ = 0.0;
        timer_ = 0.0;
        emit(frame(s.invalid));
        return;
      }
      if (s.end == Stretch::End::FallBack && distance_ >= s.restart_at_m) {
        distance_ -= s.fall_m;
        emit(frame(s.invalid));
        return;
      }
      if (distance_ >= TRACK_M) {
        distance_ -= TRACK_M;
        timer_ = distance_ / speed;
        ++lap_;
        official_in_ = 3;  // the game publishes the time a few frames later
        official_next_ = s.lap_time_s;
        TelemetryFrame f = frame(s.invalid);
        if (s.blank_names_at_line) {
          f.track.clear();
          f.car.clear();
        }
        emit(f);
        return;
      }
      emit(frame(s.invalid));
    }
  }

  template <typename Sink>
  void coast(int frames, Sink&& sink) {
    for (int i = 0; i < frames; ++i) {
      distance_ += 40.0 / FPS;
      timer_ += 1.0 / FPS;
      sink(frame(false));
    }
  }

 private:
  TelemetryFrame frame(bool invalid) {
    if (official_in_ > 0 && --official_in_ == 0) official_ = official_next_;
    TelemetryFrame f;
    f.connected = true;
    f.game_state = GAME_INGAME_PLAYING;
    f.track = TRACK_NAME;
    f.car = CAR_NAME;
    f.track_length_m = TRACK_M;
    f.lap_distance_m = distance_;
    f.current_lap = lap_;
    f.current_time_s = timer_;
    f.last_lap_time_s = official_;
    f.lap_invalidated = invalid;
    const double phase = std::sin(distance_ / 150.0);
    f.throttle = phase > -0.3 ? 1.0 : 0.0;
    f.brake = phase < -0.7 ? 0.8 : 0.0;
    f.speed_kmh = 180.0 + 60.0 * phase;
    f.steering = std::cos(distance_ / 90.0) * 0.3;
    f.gear = phase > 0 ? 5 : 3;
    f.rpm = 6000.0 + 1500.0 * phase;
    return f;
  }

  double distance_;
  double timer_ = 0.0;
  std::int64_t lap_ = 0;
  double official_ = 0.0;
  double official_next_ = 0.0;
  int official_in_ = 0;
  long frames_ = 0;
};

bool one_line_ascii(const std::string& text) {
  return std::all_of(text.begin(), text.end(), [](char c) {
    const auto u = static_cast<unsigned char>(c);
    return u >= 0x20 && u < 0x7f;
  });
}

TEST(LapPipeline, ScriptedSessionReachesLibraryReferenceAndSite) {
  TempDir dir;
  HeldSiteServer site;
  LapOutletOptions options;
  options.library_dir = dir.path() / "data";
  options.pilot_id = "p1";
  options.pilot_name = "TurboKoala";
  options.site_url = site.url() + "/";
  options.uploader = outbox_in(dir.path() / "data");
  options.references = std::make_shared<ReferenceShelf>(dir.path() / "laps");
  auto outlet = std::make_shared<LapOutlet>(options);
  LapRecorder recorder(options.references, 80, outlet);

  std::vector<LapPtr> committed;
  std::vector<std::string> statuses;
  // Outcomes taken so far: a tick's own poll may take one before the wait below starts.
  int outcomes = 0;
  const auto poll = [&] {
    if (outlet->poll()) ++outcomes;
  };
  // Like the paused overlay: ticks with no game until the upload's outcome shows.
  const auto await_status = [&](int before) {
    for (int i = 0; i < 2000 && outcomes == before; ++i) {
      std::this_thread::sleep_for(std::chrono::milliseconds(2));
      recorder.update(TelemetryFrame{});
      poll();
    }
    statuses.push_back(outcomes > before ? outlet->last_upload_status() : "");
  };
  const auto tick = [&](const TelemetryFrame& f) {
    const int before = outcomes;
    recorder.update(f);
    poll();
    if (recorder.last_completed() &&
        (committed.empty() || committed.back() != recorder.last_completed())) {
      committed.push_back(recorder.last_completed());
      await_status(before);
      // The site refuses the laps after the second valid one.
      if (committed.size() == 2)
        site.set_reply(500, R"({"ok": false, "error": "limite di\u00e1rio"})");
    }
  };

  Game game(3000.0);                                           // out of the pits, late in the lap
  game.run({60.0}, tick);                                      // out-lap: starts 3000 m in, dropped
  game.run({95.123}, tick);                                    // valid
  game.run({94.0, Stretch::End::CrossLine, 0.0, true}, tick);  // flagged invalid
  game.run({47.0, Stretch::End::Restart, 2000.0}, tick);       // restarted half-way: too short
  game.run({92.456}, tick);                                    // faster: the new reference
  game.run({93.789}, tick);                                    // slower, and the site refuses it
  game.coast(10, tick);

  ASSERT_EQ(committed.size(), 3u);
  EXPECT_EQ(committed[0]->lap_time_s, 95.123);
  EXPECT_EQ(committed[1]->lap_time_s, 92.456);
  EXPECT_EQ(committed[2]->lap_time_s, 93.789);
  for (const LapPtr& lap : committed) {
    EXPECT_EQ(lap->track, TRACK_NAME);
    EXPECT_EQ(lap->car, CAR_NAME);
    EXPECT_GT(lap->samples.size(), 1000u);
    EXPECT_EQ(lap->samples.front().time_s, 0.0);
    EXPECT_NEAR(lap->samples.back().time_s, lap->lap_time_s, 1e-6);
    EXPECT_FALSE(lap->events.empty());
  }
  EXPECT_EQ(statuses, (std::vector<std::string>{"Enviado ao site \u00b7 TurboKoala",
                                                "Enviado ao site \u00b7 TurboKoala",
                                                "Falha no envio: limite di\u00e1rio"}));

  // Reference: the fastest lap, as its lap document.
  EXPECT_EQ(recorder.reference(), committed[1]);
  const auto reference_file = options.references->path_for(TRACK_NAME, CAR_NAME);
  const std::string reference_text = read_whole_file(reference_file);
  EXPECT_EQ(reference_text, lap_document_text(*committed[1]));
  EXPECT_TRUE(one_line_ascii(reference_text));
  EXPECT_NE(reference_text.find(R"("track": "Aut\u00f3dromo Teste")"), std::string::npos);
  EXPECT_EQ(std::distance(std::filesystem::directory_iterator(dir.path() / "laps"),
                          std::filesystem::directory_iterator{}),
            1);

  // Every upload body, in order: the pilot and the lap document, on one ASCII line.
  const auto requests = site.requests();
  ASSERT_EQ(requests.size(), 3u);
  for (std::size_t i = 0; i < requests.size(); ++i) {
    EXPECT_EQ(requests[i].path, "/api/upload-lap.php");
    EXPECT_EQ(requests[i].query_debug, "1");
    EXPECT_EQ(requests[i].content_type, "application/json");
    EXPECT_EQ(requests[i].body,
              R"({"pilot_name": "TurboKoala", "lap": )" + lap_document_text(*committed[i]) + "}");
    EXPECT_TRUE(one_line_ascii(requests[i].body));
  }

  // The library: one file per valid lap, the lap document with id, pilot and label appended.
  std::map<double, std::string> library;  // lap time -> file text
  for (const auto& entry : std::filesystem::directory_iterator(dir.path() / "data" / "laps")) {
    const std::string text = read_whole_file(entry.path());
    const std::string id = entry.path().stem().string();
    EXPECT_TRUE(one_line_ascii(text));
    const LapData read = parse_lap_document(text);
    const std::string document = lap_document_text(read);
    ASSERT_EQ(text.substr(0, document.size() - 1), document.substr(0, document.size() - 1));
    EXPECT_EQ(text.substr(document.size() - 1),
              R"(, "id": ")" + id +
                  R"(", "pilot_id": "p1", "label": "TurboKoala \u00b7 Aut\u00f3dromo Teste"})");
    library[read.lap_time_s] = text.substr(0, document.size() - 1);
  }
  ASSERT_EQ(library.size(), 3u);
  for (const LapPtr& lap : committed) {
    const std::string document = lap_document_text(*lap);
    EXPECT_EQ(library[lap->lap_time_s], document.substr(0, document.size() - 1));
  }
}

bool free_of_non_numbers(const std::string& text) {
  return text.find("NaN") == std::string::npos && text.find("Infinity") == std::string::npos;
}

// A session that goes wrong in every way the game can: the overlay attached mid-lap, broken
// channels, a fall-back, a restarted clock and blank names at the line. Only whole laps reach the
// library, the site and the reference file, and they carry no NaN or infinity.
TEST(LapPipeline, HostileSessionKeepsOnlyWholeLaps) {
  TempDir dir;
  HeldSiteServer site;
  LapOutletOptions options;
  options.library_dir = dir.path() / "data";
  options.pilot_id = "p1";
  options.pilot_name = "TurboKoala";
  options.site_url = site.url();
  options.uploader = outbox_in(dir.path() / "data");
  options.references = std::make_shared<ReferenceShelf>(dir.path() / "laps");
  auto outlet = std::make_shared<LapOutlet>(options);
  LapRecorder recorder(options.references, 80, outlet);

  std::vector<LapPtr> committed;
  const auto tick = [&](const TelemetryFrame& f) {
    recorder.update(f);
    outlet->poll();
    if (recorder.last_completed() &&
        (committed.empty() || committed.back() != recorder.last_completed())) {
      committed.push_back(recorder.last_completed());
    }
  };

  Game game(200.0, 4.6);   // the overlay starts 200 m into a lap, its clock at 4.6 s
  game.run({91.0}, tick);  // seen from 200 m only: no lap
  Stretch broken{93.0};
  broken.broken_every = 11;
  game.run(broken, tick);  // whole, with broken frames: kept without them
  Stretch fall{90.0, Stretch::End::FallBack, 3600.0};
  fall.fall_m = 100.0;
  game.run(fall, tick);    // put back 100 m at 3600 m of 4000: no lap
  game.run({92.0}, tick);  // from 3500 m to the line: no lap
  Stretch restarted{92.5};
  restarted.clock_restart_at_m = 2000.0;
  game.run(restarted, tick);  // its clock restarted half-way: no lap
  Stretch blank{92.2};
  blank.blank_names_at_line = true;
  game.run(blank, tick);  // kept under its own names
  game.coast(10, tick);

  // The uploads run on their own thread; wait for both replies.
  const auto deadline = std::chrono::steady_clock::now() + std::chrono::seconds(30);
  while (site.requests().size() < committed.size() && std::chrono::steady_clock::now() < deadline) {
    std::this_thread::sleep_for(std::chrono::milliseconds(2));
  }
  ASSERT_EQ(committed.size(), 2u);
  EXPECT_EQ(committed[0]->lap_time_s, 93.0);
  EXPECT_EQ(committed[1]->lap_time_s, 92.2);
  for (const LapPtr& lap : committed) {
    EXPECT_EQ(lap->track, TRACK_NAME);
    EXPECT_EQ(lap->car, CAR_NAME);
    EXPECT_TRUE(free_of_non_numbers(lap_document_text(*lap)));
  }
  EXPECT_LT(committed[0]->samples.size(), 93u * 30u);  // the broken frames are not in it

  const auto requests = site.requests();
  ASSERT_EQ(requests.size(), 2u);
  for (std::size_t i = 0; i < requests.size(); ++i) {
    EXPECT_EQ(requests[i].body,
              R"({"pilot_name": "TurboKoala", "lap": )" + lap_document_text(*committed[i]) + "}");
    EXPECT_TRUE(free_of_non_numbers(requests[i].body));
  }

  std::vector<std::string> library;
  for (const auto& entry : std::filesystem::directory_iterator(dir.path() / "data" / "laps")) {
    const std::string text = read_whole_file(entry.path());
    EXPECT_TRUE(free_of_non_numbers(text));
    library.push_back(parse_lap_document(text).track);
  }
  EXPECT_EQ(library, (std::vector<std::string>{TRACK_NAME, TRACK_NAME}));

  // One reference file, named by the lap's own names, holding the faster lap.
  std::vector<std::filesystem::path> references;
  for (const auto& entry : std::filesystem::directory_iterator(dir.path() / "laps")) {
    references.push_back(entry.path().filename());
  }
  const std::filesystem::path reference_file = options.references->path_for(TRACK_NAME, CAR_NAME);
  EXPECT_EQ(references, std::vector<std::filesystem::path>{reference_file.filename()});
  EXPECT_EQ(reference_file.filename(),
            std::filesystem::path(u8"Aut\u00f3dromo_Teste__Carro_GT.73526163d1032124.json"));
  EXPECT_EQ(read_whole_file(reference_file), lap_document_text(*committed[1]));
}

}  // namespace
}  // namespace pistaro
