/*
 * Synthesizes game telemetry from a clock alone. Lap progress p is the elapsed time modulo the lap
 * time. demo_pedal_shape turns p into pedal positions, and the pedals set the speed, which sets
 * the gear. The TrackShape from demo_track_shape turns lap distance into a world position. The
 * source takes its first clock reading as the lap start and updates the lap counter and the last
 * and best times as laps complete.
 */
#include "core/telemetry/demo.h"

#include <algorithm>
#include <chrono>
#include <cmath>
#include <stdexcept>
#include <utility>

#include "core/telemetry/shared_memory_layout.h"

namespace pistaro {
namespace {

// Lap fractions of each corner's point; braking ramps up to full in the stretch just before each
// of them.
constexpr double CORNERS[] = {0.18, 0.42, 0.68, 0.88};
constexpr double COASTED_CORNERS[] = {0.18, 0.68};

// Each corner's bend is centred on its slow stretch, the braking zone just before the corner's
// point, and reaches this far on either side, as fractions of the lap.
constexpr double BEND_BEFORE_CORNER = 0.0175;
constexpr double BEND_HALF_WIDTH = 0.03;

}  // namespace

TrackShape demo_track_shape(double track_length_m) {
  // The four corners are taken alike, so each turns the same quarter of the loop.
  std::vector<TrackBend> bends;
  // The first corner at 0.18 bends around 0.1625, from 0.1325 to 0.1925 of the lap.
  for (double k : CORNERS) bends.push_back({k - BEND_BEFORE_CORNER, BEND_HALF_WIDTH, 90.0});
  return TrackShape(track_length_m, bends);
}

// For example, 150 km/h gives 3; anything under 144 km/h stays in 2 and anything from 288 km/h up
// in 6.
std::int64_t demo_gear(double speed_kmh) {
  return std::max<std::int64_t>(
      2, std::min<std::int64_t>(6, static_cast<std::int64_t>(speed_kmh / 48.0)));
}

double steady_clock_seconds() {
  using namespace std::chrono;
  return duration<double>(steady_clock::now().time_since_epoch()).count();
}

DemoPedals demo_pedal_shape(double p) {
  DemoPedals pedals;
  for (double k : CORNERS) {
    const double d = p - k;
    // Over the 0.035 before a corner's point the brake ramps linearly to full and the throttle is
    // off.
    if (d >= -0.035 && d <= 0.0) {
      pedals.brake = std::min(1.0, -d / 0.035);
      pedals.throttle = 0.0;
    } else if (d > 0.0 && d <= 0.045) {
      pedals.brake = std::max(0.0, 1.0 - d / 0.02) * 0.35;
      pedals.throttle = std::min(1.0, d / 0.045);
    }
  }
  for (double k : COASTED_CORNERS) {
    // Applied after the corner loop so that it overrides it: from 0.055 to 0.035 before these
    // corners both pedals are released.
    if (p >= k - 0.055 && p < k - 0.035) pedals = {0.0, 0.0};
  }
  return pedals;
}

DemoTelemetrySource::DemoTelemetrySource(double track_length_m, double lap_time_s,
                                         MonotonicClock clock)
    : track_length_m_(track_length_m),
      lap_time_s_(lap_time_s),
      clock_(std::move(clock)),
      shape_(demo_track_shape(track_length_m)) {
  if (!(track_length_m > 0.0) || !(lap_time_s > 0.0))
    throw std::invalid_argument("demo track length and lap time must be positive");
  // A null clock falls back to the steady clock, so read() can always call clock_.
  if (!clock_) clock_ = steady_clock_seconds;
}

TelemetryFrame DemoTelemetrySource::read() {
  const double now = clock_();
  if (!start_s_) start_s_ = now;
  const double elapsed = now - *start_s_;
  double lap_time = std::fmod(elapsed, lap_time_s_);
  // fmod keeps the sign of elapsed, so a clock that steps back before the start is folded into the
  // lap here.
  if (lap_time < 0.0) lap_time += lap_time_s_;
  // Laps from the same division as the remainder, so the two never disagree at a lap's end.
  const auto completed = static_cast<std::int64_t>(std::round((elapsed - lap_time) / lap_time_s_));
  const double p = lap_time / lap_time_s_;

  // The first lap (completed 0, counter 1) keeps the initial last and best times. Each later
  // boundary sets last to lap_time_s_ plus 0.35·sin(completed), for example about 92.29 s after
  // one lap at the default 92 s, and best takes it when lower.
  if (completed + 1 > lap_counter_) {
    last_lap_s_ = lap_time_s_ + 0.35 * std::sin(static_cast<double>(completed));
    if (best_lap_s_ < 0.0 || last_lap_s_ < best_lap_s_) best_lap_s_ = last_lap_s_;
    lap_counter_ = completed + 1;
  }

  const DemoPedals pedals = demo_pedal_shape(p);
  // Full throttle with no brake gives 285 km/h, and full brake with the throttle off gives 90,
  // before the ±8 ripple and the 55 km/h floor.
  double speed = 285.0 - pedals.brake * 160.0 - (1.0 - pedals.throttle) * 35.0;
  speed = std::max(55.0, speed + 8.0 * std::sin(40.0 * p));

  TelemetryFrame frame;
  frame.connected = true;
  frame.game_state = GAME_INGAME_PLAYING;
  frame.version = SHARED_MEMORY_VERSION;
  frame.track = DEMO_TRACK;
  frame.car = DEMO_CAR;
  frame.lap_distance_m = p * track_length_m_;
  frame.track_length_m = track_length_m_;
  frame.current_lap = lap_counter_;
  frame.current_time_s = lap_time;
  frame.last_lap_time_s = last_lap_s_;
  frame.best_lap_time_s = best_lap_s_;
  frame.lap_invalidated = false;
  frame.speed_mps = speed / 3.6;
  frame.speed_kmh = speed;
  frame.throttle = pedals.throttle;
  frame.brake = pedals.brake;
  frame.clutch = 0.0;
  frame.steering = 0.25 * std::sin(18.0 * p);
  frame.gear = demo_gear(speed);
  frame.rpm = 4500.0 + 2800.0 * pedals.throttle;
  frame.max_rpm = 7500.0;
  // Advances by 2 per sixtieth of a second, so the counter is always even, as a completed update's
  // counter is.
  frame.sequence = 2 * static_cast<std::int64_t>(elapsed * 60.0);
  frame.position = shape_.at(frame.lap_distance_m);
  return frame;
}

}  // namespace pistaro
