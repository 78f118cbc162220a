/*
 * Tests the overlay's status line and its reference lap time. compose_status rewrites a caller's
 * string from the demo flag, a telemetry frame, the pilot name, an upload message and the game
 * host. reference_lap_time_for takes its time from an optional reference lap or else from the
 * frame. Frames come from frame_in, which fills a connected Interlagos frame with a best lap of 90
 * s.
 */
#include "core/session/live_session.h"

#include <limits>
#include <memory>
#include <string>

#include <gtest/gtest.h>

#include "core/session/session_frames.h"

namespace pistaro {
namespace {

using testing::frame_in;

TEST(OverlayStatus, TextsInTheirOrder) {
  std::string out;
  const TelemetryFrame not_connected;
  const TelemetryFrame menus = frame_in(GAME_FRONT_END);
  // The distance of 1234.6 m shows rounded as 1235 m in the live case.
  const TelemetryFrame driving = frame_in(GAME_INGAME_PLAYING, 1234.6);
  const struct {
    bool demo;
    const TelemetryFrame* frame;
    const char* pilot;
    const char* upload;
    const char* text;
  } cases[] = {
      {true, &driving, "TurboKoala", "", "DEMO \u00b7 piloto TurboKoala \u00b7 Esc sai"},
      {true, &not_connected, "", "", "DEMO \u00b7 piloto \u2014 \u00b7 Esc sai"},
      {false, &not_connected, "TurboKoala", "",
       "AMS2 n\u00e3o detectado \u00b7 Shared Memory = Project CARS 2"},
      {false, &menus, "TurboKoala", "", "Piloto TurboKoala \u00b7 entre na pista para gravar"},
      {false, &menus, "", "", "Piloto \u2014 \u00b7 entre na pista para gravar"},
      {false, &driving, "TurboKoala", "Enviado ao site \u00b7 TurboKoala",
       "Ao vivo \u00b7 TurboKoala \u00b7 1235 m \u00b7 Enviado ao site \u00b7 TurboKoala"},
      {true, &not_connected, "TurboKoala", "Falha no envio: x",
       "DEMO \u00b7 piloto TurboKoala \u00b7 Esc sai \u00b7 Falha no envio: x"},
  };
  // One out string serves every case, so each full-string check also proves that compose_status
  // replaces the earlier text rather than appending to it.
  for (const auto& c : cases) {
    compose_status(out, c.demo, *c.frame, c.pilot, c.upload, GameHost::WINDOWS);
    EXPECT_EQ(out, c.text);
  }
  // On Linux the game reaches us only through pistaro-proton: its launch option is named too.
  compose_status(out, false, not_connected, "TurboKoala", "", GameHost::PROTON);
  EXPECT_EQ(out, "Sem AMS2 \u00b7 Shared Memory = Project CARS 2 \u00b7 pistaro-proton %command%");
  TelemetryFrame odd = driving;
  odd.lap_distance_m = std::numeric_limits<double>::quiet_NaN();
  // This call leaves out the host argument and so relies on its default. A NaN distance is shown
  // as "-- m" instead of a number.
  compose_status(out, false, odd, "P", "");
  EXPECT_EQ(out, "Ao vivo \u00b7 P \u00b7 -- m");
}

TEST(OverlayBest, ReferenceLapTimeWheneverThereIsAReference) {
  TelemetryFrame f = frame_in(GAME_INGAME_PLAYING);
  // With no reference lap the frame's best lap, 90 s from frame_in, is returned. Once a lap is
  // given, its own time is used, even 0.0.
  EXPECT_EQ(reference_lap_time_for(nullptr, f), 90.0);
  auto lap = std::make_shared<LapData>();
  lap->lap_time_s = 0.0;
  EXPECT_EQ(reference_lap_time_for(lap, f), 0.0);
  lap->lap_time_s = 91.4;
  EXPECT_EQ(reference_lap_time_for(lap, f), 91.4);
}

}  // namespace
}  // namespace pistaro
