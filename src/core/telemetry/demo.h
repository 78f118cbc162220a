#pragma once

#include <cstdint>
#include <functional>
#include <optional>

#include "core/telemetry/telemetry_source.h"
#include "core/telemetry/track_shape.h"

namespace pistaro {

inline constexpr const char* DEMO_TRACK = "Demo Interlagos";
inline constexpr const char* DEMO_CAR = "Stock Car Demo";

// Seconds on a monotonic clock; only differences between readings matter.
using MonotonicClock = std::function<double()>;
// std::chrono::steady_clock in seconds.
double steady_clock_seconds();

struct DemoPedals {
  double throttle = 1.0;
  double brake = 0.0;
};

// The pedal positions of the demo lap at progress p (0 to 1): four corners, coast windows
// before the corners at 0.18 and 0.68. Shared by the live source and the reference.
DemoPedals demo_pedal_shape(double p);

// The demo track's line: a loop of the given length turning by a quarter at each corner.
TrackShape demo_track_shape(double track_length_m);

// The gear the demo car is in at a speed: 2 to 6, one per 48 km/h.
std::int64_t demo_gear(double speed_kmh);

// Plays an endless lap of a four-corner track from the clock alone, for the overlay without the
// game. The clock starts at the first read(), not at construction: a slow start (a window that
// takes seconds to appear) must not put the first frame far past the line, where its lap would
// not count as seen from the start.
class DemoTelemetrySource final : public TelemetrySource {
 public:
  // Both values must be positive (std::invalid_argument otherwise).
  explicit DemoTelemetrySource(double track_length_m = 4200.0, double lap_time_s = 92.0,
                               MonotonicClock clock = steady_clock_seconds);

  TelemetryFrame read() override;
  void close() override {}

  double track_length_m() const noexcept { return track_length_m_; }
  double lap_time_s() const noexcept { return lap_time_s_; }

 private:
  double track_length_m_;
  double lap_time_s_;
  MonotonicClock clock_;
  TrackShape shape_;
  std::optional<double> start_s_;
  std::int64_t lap_counter_ = 1;
  double best_lap_s_ = 91.4;
  double last_lap_s_ = 0.0;
};

}  // namespace pistaro
