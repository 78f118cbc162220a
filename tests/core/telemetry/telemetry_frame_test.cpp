/*
 * Checks the session predicates of TelemetryFrame against each game state, connected or not, and
 * the values of the frame given when no block is attached.
 */
#include "core/telemetry/telemetry_frame.h"

#include <gtest/gtest.h>

namespace pistaro {
namespace {

TEST(TelemetryFrame, PredicatesByState) {
  struct Case {
    bool connected;
    std::int64_t state;
    bool in_session;
    bool driving;
  };
  // Only playing counts as driving. Paused, in-menu with time ticking and restarting are still in
  // session, while replays, the front end, exited and unknown states such as 8 or -1 are neither.
  // A frame that is not connected is neither, even while playing.
  const Case cases[] = {
      {false, GAME_INGAME_PLAYING, false, false},
      {true, GAME_EXITED, false, false},
      {true, GAME_FRONT_END, false, false},
      {true, GAME_INGAME_PLAYING, true, true},
      {true, GAME_INGAME_PAUSED, true, false},
      {true, GAME_INGAME_INMENU_TIME_TICKING, true, false},
      {true, GAME_INGAME_RESTARTING, true, false},
      {true, GAME_INGAME_REPLAY, false, false},
      {true, GAME_FRONT_END_REPLAY, false, false},
      {true, 8, false, false},
      {true, -1, false, false},
  };
  for (const auto& c : cases) {
    TelemetryFrame f;
    f.connected = c.connected;
    f.game_state = c.state;
    EXPECT_EQ(f.in_session(), c.in_session) << c.connected << " " << c.state;
    EXPECT_EQ(f.driving(), c.driving) << c.connected << " " << c.state;
  }
}

TEST(TelemetryFrame, NotConnectedFrame) {
  const TelemetryFrame f = not_connected_frame();
  EXPECT_FALSE(f.connected);
  EXPECT_EQ(f.game_state, GAME_EXITED);
  EXPECT_EQ(f.current_time_s, 0.0);
  // No best lap reads -1, while no current time reads 0.
  EXPECT_EQ(f.best_lap_time_s, -1.0);
  EXPECT_TRUE(f.track.empty());
  EXPECT_EQ(f.sequence, 0);
}

}  // namespace
}  // namespace pistaro
