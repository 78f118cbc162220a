#include "core/session/live_coach.h"

#include <algorithm>
#include <memory>
#include <optional>
#include <string>
#include <vector>

#include <gtest/gtest.h>

#include "core/session/live_session.h"
#include "core/session/session_frames.h"

namespace pistaro {
namespace {

using testing::frame_in;

constexpr double LENGTH_M = 1000.0;

// A lap of a 1000 m track with one corner: full throttle at 200 km/h, braking from `brake_m`
// down to 100 km/h at `apex_m`, back to 200 km/h 60 m later; the samples from `from_m` to `to_m`.
std::vector<Sample> lap_samples(double brake_m, double from_m = 0.0, double to_m = LENGTH_M,
                                double apex_m = 500.0) {
  std::vector<Sample> out;
  double t = 0.0;
  for (double d = 0.0; d <= to_m; d += 2.0) {
    Sample s;
    s.distance_m = d;
    if (d >= brake_m && d < apex_m) {
      s.speed_kmh = 200.0 - 100.0 * (d - brake_m) / (apex_m - brake_m);
      s.brake = 0.8;
    } else if (d >= apex_m && d < apex_m + 60.0) {
      s.speed_kmh = 100.0 + 100.0 * (d - apex_m) / 60.0;
      s.throttle = 1.0;
    } else {
      s.speed_kmh = 200.0;
      s.throttle = 1.0;
    }
    if (!out.empty()) t += 2.0 / ((s.speed_kmh + out.back().speed_kmh) / 2.0 / 3.6);
    s.time_s = t;
    if (d >= from_m) out.push_back(s);
  }
  return out;
}

LapPtr reference_lap(double brake_m, double apex_m = 500.0) {
  auto lap = std::make_shared<LapData>();
  lap->track = "Interlagos";
  lap->car = "Formula Trainer";
  lap->samples = lap_samples(brake_m, 0.0, LENGTH_M, apex_m);
  lap->lap_time_s = lap->samples.back().time_s;
  return lap;
}

TelemetryFrame at(double distance_m) {
  TelemetryFrame f = frame_in(GAME_INGAME_PLAYING, distance_m);
  f.track_length_m = LENGTH_M;
  return f;
}

TEST(LiveCoach, CountdownAndMarkAreALookUpByDistance) {
  LiveCoach coach;
  coach.follow(reference_lap(450.0));
  ASSERT_EQ(coach.braking_points().size(), 1u);
  EXPECT_NEAR(coach.braking_points()[0], 450.0, 2.0);
  const double b = coach.braking_points()[0];
  const struct {
    double distance_m;
    std::optional<int> countdown_m;
    bool mark;
  } rows[] = {
      {b - 200.0, std::nullopt, false},
      {b - 150.0, 150, false},
      {b - 149.5, 150, false},
      {b - 140.0, 140, false},
      {b - 91.0, 100, false},
      {b - 0.5, 10, false},
      {b, std::nullopt, true},
      {b + 29.0, std::nullopt, true},
      {b + 31.0, std::nullopt, false},
      // Past the lap's last braking point the next is the first of the next lap.
      {LENGTH_M - 10.0, std::nullopt, false},
      {b - 100.0, 100, false},
  };
  const std::vector<Sample> none;
  for (const auto& r : rows) {
    coach.update(at(r.distance_m), none);
    EXPECT_EQ(coach.brake_countdown_m(), r.countdown_m) << r.distance_m;
    EXPECT_EQ(coach.brake_mark(), r.mark) << r.distance_m;
  }
  // A braking point just after the line is counted down over it.
  LiveCoach early;
  early.follow(reference_lap(20.0, 70.0));
  ASSERT_EQ(early.braking_points().size(), 1u);
  early.update(at(900.0), none);
  EXPECT_EQ(early.brake_countdown_m(), 120);
}

TEST(LiveCoach, ACueForEachBrakingPointPassedNoneForAJump) {
  LiveCoach coach;
  coach.follow(reference_lap(450.0));
  const std::vector<Sample> none;
  const struct {
    const char* when;
    double distance_m;
    std::uint32_t cues;
  } steps[] = {
      {"approaching", 400.0, 0},
      {"closer", 440.0, 0},
      {"past it", 452.0, 1},
      {"on", 470.0, 1},
      {"back to the pits", 100.0, 1},
      // A jump over the braking point (a reset, a tow) is no driving past it.
      {"towed past it", 480.0, 1},
      {"round again", 440.0, 1},
      {"past it again", 455.0, 2},
  };
  for (const auto& s : steps) {
    coach.update(at(s.distance_m), none);
    EXPECT_EQ(coach.brake_cues(), s.cues) << s.when;
  }
  // Over the line, to a braking point just after it.
  LiveCoach over;
  over.follow(reference_lap(20.0, 70.0));
  for (const double d : {980.0, 998.0, 10.0}) over.update(at(d), none);
  EXPECT_EQ(over.brake_cues(), 0u);
  over.update(at(30.0), none);
  EXPECT_EQ(over.brake_cues(), 1u);
  // A jump over the line (a restart, a return to the pits) is no crossing of it either.
  over.update(at(930.0), none);
  over.update(at(30.0), none);
  EXPECT_EQ(over.brake_cues(), 1u);
}

TEST(LiveCoach, EachCornerIsJudgedOnceAsTheCarLeavesItAndTheLapIsSummedUp) {
  LiveCoach coach;
  coach.follow(reference_lap(450.0));
  ASSERT_EQ(coach.corners().size(), 1u);
  const Corner corner = coach.corners()[0];
  // A lap braking 20 m earlier, fed sample by sample.
  const std::vector<Sample> lap = lap_samples(430.0);
  std::vector<Sample> live;
  std::uint64_t version = coach.lines_version();
  for (const Sample& s : lap) {
    live.push_back(s);
    coach.update(at(s.distance_m), live);
    if (s.distance_m < corner.end_m) {
      EXPECT_TRUE(coach.lines().empty()) << s.distance_m;
    } else if (coach.lines_version() != version) {
      version = coach.lines_version();
      EXPECT_LT(s.distance_m - corner.end_m, 2.0) << "made as the car leaves the corner";
    }
  }
  ASSERT_EQ(coach.lines().size(), 1u);
  EXPECT_EQ(version, coach.lines_version()) << "made once";
  const CornerLine& line = coach.lines().front();
  EXPECT_EQ(line.corner, "T1");
  EXPECT_EQ(line.reason, "freou 20 m antes");
  EXPECT_GT(line.time_delta_s, 0.05);
  EXPECT_EQ(coach.lap_summary(), "") << "the lap has not ended";
  // The next lap begins: the lap's costliest corner goes to the status line.
  live.assign(1, lap.front());
  coach.update(at(0.0), live);
  EXPECT_EQ(coach.lap_summary(),
            "mais caras: " + corner_line_text({"T1", line.time_delta_s, "", 0}));
  // A faster lap of the same track and car keeps them; another track's reference clears them.
  coach.follow(reference_lap(460.0));
  EXPECT_EQ(coach.lines().size(), 1u);
  EXPECT_FALSE(coach.lap_summary().empty());
  auto elsewhere = std::make_shared<LapData>(*reference_lap(450.0));
  elsewhere->track = "Spa-Francorchamps";
  version = coach.lines_version();
  coach.follow(elsewhere);
  EXPECT_TRUE(coach.lines().empty());
  EXPECT_EQ(coach.lap_summary(), "");
  EXPECT_NE(coach.lines_version(), version) << "the view takes the empty lines up";

  // A lap taken up after the corner began has no line for it; nor does a lap without a
  // reference.
  for (const bool with_reference : {true, false}) {
    LiveCoach late;
    if (with_reference) late.follow(reference_lap(450.0));
    std::vector<Sample> joined;
    for (const Sample& s : lap_samples(430.0, 470.0, 700.0)) {
      joined.push_back(s);
      late.update(at(s.distance_m), joined);
    }
    EXPECT_TRUE(late.lines().empty()) << with_reference;
    EXPECT_FALSE(late.brake_countdown_m()) << with_reference;
  }
}

TEST(LiveCoach, LineTexts) {
  const struct {
    CornerLine line;
    const char* text;
  } cases[] = {
      {{"T3", 0.123, "freou 14 m antes", 0}, "T3 +0.12 s \u00b7 freou 14 m antes"},
      {{"T1", -0.061, "freou 10 m depois", 0}, "T1 \u22120.06 s \u00b7 freou 10 m depois"},
      {{"T2", 0.004, "", 0}, "T2 \u00b10.00 s"},
      {{"T12", -0.0049, "", 0}, "T12 \u00b10.00 s"},
  };
  for (const auto& c : cases) EXPECT_EQ(corner_line_text(c.line), c.text);
}

TEST(OverlayStatus, TheLastLapsCostliestCornersFollowTheDistance) {
  std::string out;
  const std::string summary = "mais caras: T3 +0.12 s, T1 +0.05 s";
  compose_status(out, false, frame_in(GAME_INGAME_PLAYING, 812.0), "P", "Enviado ao site \u00b7 P",
                 GameHost::WINDOWS, summary);
  EXPECT_EQ(out,
            "Ao vivo \u00b7 P \u00b7 812 m \u00b7 " + summary + " \u00b7 Enviado ao site \u00b7 P");
  compose_status(out, true, frame_in(GAME_INGAME_PLAYING, 812.0), "P", "", GameHost::WINDOWS,
                 summary);
  EXPECT_EQ(out, "DEMO \u00b7 piloto P \u00b7 Esc sai \u00b7 " + summary);
  compose_status(out, false, frame_in(GAME_FRONT_END), "P", "", GameHost::WINDOWS, summary);
  EXPECT_EQ(out, "Piloto P \u00b7 entre na pista para gravar") << "only while driving";
}

}  // namespace
}  // namespace pistaro
