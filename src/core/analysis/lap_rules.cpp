/*
 * Each function here is stateless and works only on the samples, times and lengths passed to it,
 * so each can be called on its own. The sample-vector functions copy their input and return a new
 * vector, except drop_standing_positions, which edits in place. The time rules build on one
 * another: resolve_lap_time uses estimate_lap_time and lap_time_tolerance. The threshold constants
 * below are shared by these functions and not visible outside the file.
 */
#include "core/analysis/lap_rules.h"

#include <algorithm>
#include <charconv>
#include <cmath>
#include <limits>
#include <system_error>

namespace pistaro {
namespace {

constexpr double MIN_LAP_TIME_S = 20.0;
constexpr double MAX_LAP_TIME_S = 600.0;
constexpr double START_WINDOW_M = 250.0;
constexpr double SHORT_TRACK_M = 500.0;
constexpr double COVERAGE_SHARE = 0.88;
constexpr double SHORT_TRACK_SPAN_M = 800.0;
constexpr double TIMER_START_MAX_S = 2.5;
constexpr double MIN_TOLERANCE_S = 1.25;
constexpr double FRESH_LAP_TIME_EPSILON_S = 0.0005;
constexpr double TOLERANCE_SHARE = 0.1;
constexpr double MIN_ALIGN_SPAN_S = 0.05;
// The game's clock is a float that only counts up within a lap; a step back of more than this is
// a restart, not rounding.
constexpr double CLOCK_JITTER_S = 0.1;

}  // namespace

std::vector<Sample> sanitize_samples(const std::vector<Sample>& samples) {
  std::vector<Sample> out;
  out.reserve(samples.size());
  for (const Sample& s : samples) {
    Sample copy = s;
    // A negative time takes the previous output time, so times -1, 5, -2, 7 become 0, 5, 5, 7.
    if (copy.time_s < 0.0) copy.time_s = out.empty() ? 0.0 : out.back().time_s;
    out.push_back(copy);
  }
  return out;
}

double estimate_lap_time(const std::vector<Sample>& samples) {
  const Sample* first = nullptr;
  const Sample* last = nullptr;
  for (const Sample& s : samples) {
    if (s.time_s >= 0.0) {
      if (!first) first = &s;
      last = &s;
    }
  }
  // Returns 0.0 when there is no sample with a non-negative time, or only one.
  if (!first || first == last) return 0.0;
  const double t0 = first->time_s;
  const double t1 = last->time_s;
  // A timer that starts near zero counted from the line, so its last value is the lap time. For
  // example, a start of 1.2 s and an end of 92.4 s give 92.4. A start of 40 s and an end of 132.4
  // s give the span, 92.4.
  if (t0 <= TIMER_START_MAX_S) return t1;
  return std::max(0.0, t1 - t0);
}

double lap_time_tolerance(double estimated) {
  // An estimate of 80 s allows 8 s. Any estimate below 12.5 s allows the floor of 1.25 s.
  return std::max(MIN_TOLERANCE_S, TOLERANCE_SHARE * estimated);
}

double resolve_lap_time(double official, const std::vector<Sample>& samples) {
  const double estimated = estimate_lap_time(samples);
  if (official > 0.0 && estimated > 0.0) {
    // With an estimate of 92.0 s, an official 91.5 s lies within 9.2 s and is kept. An official 45
    // s falls back to the estimate.
    return std::abs(official - estimated) <= lap_time_tolerance(estimated) ? official : estimated;
  }
  if (official > 0.0) return official;
  return estimated;
}

bool crosses_line(bool lap_number_rose, double distance_after_m) {
  return lap_number_rose || std::abs(distance_after_m) <= LINE_BOUND_M;
}

bool fresh_lap_time(double shown_s, double before_s) {
  return shown_s > 0.0 && std::abs(shown_s - before_s) > FRESH_LAP_TIME_EPSILON_S;
}

bool seen_from_the_line(bool opened_at_crossing, double first_distance_m) {
  return opened_at_crossing || std::abs(first_distance_m) <= LINE_BOUND_M;
}

bool lap_clock_runs_on(const std::vector<Sample>& samples) {
  for (std::size_t i = 1; i < samples.size(); ++i) {
    // Near the line the game may restart its clock a frame after the distance wrapped.
    if (std::abs(samples[i].distance_m) <= LINE_BOUND_M) continue;
    // Only a drop of more than 0.1 s counts as a restart, so float rounding in the game's clock
    // passes.
    if (samples[i].time_s < samples[i - 1].time_s - CLOCK_JITTER_S) return false;
  }
  return true;
}

bool reference_begins_at_line(const LapData& reference) {
  return reference.samples.empty() ||
         std::abs(reference.samples.front().distance_m) <= LINE_BOUND_M;
}

bool finite_sample(const Sample& s) {
  return std::isfinite(s.distance_m) && std::isfinite(s.time_s) && std::isfinite(s.speed_kmh) &&
         std::isfinite(s.throttle) && std::isfinite(s.brake) && std::isfinite(s.steering) &&
         std::isfinite(s.rpm);
}

void drop_standing_positions(std::vector<Sample>& samples) {
  constexpr double INF = std::numeric_limits<double>::infinity();
  double x0 = INF, x1 = -INF, z0 = INF, z1 = -INF;
  for (const Sample& s : samples) {
    if (!s.position) continue;
    x0 = std::min(x0, s.position->x_m);
    x1 = std::max(x1, s.position->x_m);
    z0 = std::min(z0, s.position->z_m);
    z1 = std::max(z1, s.position->z_m);
  }
  // Each axis is checked on its own, so movement along only x or only z is enough to keep the
  // positions.
  if (x1 - x0 >= POSITION_SPREAD_M || z1 - z0 >= POSITION_SPREAD_M) return;
  for (Sample& s : samples) s.position.reset();
}

bool covers_enough_track(const std::vector<Sample>& samples, double track_length) {
  if (samples.empty()) return false;
  double d0 = samples.front().distance_m;
  double d1 = d0;
  for (const Sample& s : samples) {
    d0 = std::min(d0, s.distance_m);
    d1 = std::max(d1, s.distance_m);
  }
  // The lowest distance must lie within 250 m of the line, otherwise the lap began mid-track.
  if (d0 > START_WINDOW_M) return false;
  // On a 5000 m track the furthest sample must reach at least 4400 m.
  if (track_length > SHORT_TRACK_M) return d1 >= COVERAGE_SHARE * track_length;
  // A short circuit (karting tracks run to a few hundred metres) asks for the same share of its
  // length, as a span; only an unreported length falls back to a fixed span.
  if (track_length > 0.0) return d1 - d0 >= COVERAGE_SHARE * track_length;
  return d1 - d0 >= SHORT_TRACK_SPAN_M;
}

bool lap_time_in_bounds(double lap_time) {
  return lap_time >= MIN_LAP_TIME_S && lap_time <= MAX_LAP_TIME_S;
}

std::vector<Sample> align_sample_times(const std::vector<Sample>& samples, double lap_time) {
  if (samples.empty() || lap_time <= 0.0) return samples;
  const double t0 = samples.front().time_s;
  const double span = samples.back().time_s - t0;
  // A span of 0.05 s or less is left unscaled, which avoids dividing by a near-zero span.
  if (span <= MIN_ALIGN_SPAN_S) return samples;
  const double scale = lap_time / span;
  std::vector<Sample> out = samples;
  // Samples at 3..93 s with a lap time of 90.5 s scale by 90.5/90. A sample at 48 s becomes 45.25
  // s. Times before the first sample clamp to 0.
  for (Sample& s : out) s.time_s = std::max(0.0, (s.time_s - t0) * scale);
  return out;
}

double round_lap_time(double seconds) {
  if (!std::isfinite(seconds)) return seconds;
  // to_chars with a precision rounds the exact binary value (ties to even), as printf does;
  // reading the decimal back gives the double nearest to it.
  char text[512];
  const auto written =
      std::to_chars(text, text + sizeof text, seconds, std::chars_format::fixed, 3);
  // If to_chars fails, the value comes back unrounded.
  if (written.ec != std::errc()) return seconds;
  double rounded = seconds;
  // If parsing fails, `rounded` keeps the unrounded input.
  std::from_chars(text, written.ptr, rounded);
  return rounded;
}

bool beats_reference(double lap_time, std::optional<double> reference_time) {
  if (!reference_time) return true;
  const double best = *reference_time;
  const bool best_is_time = std::isfinite(best) && best > 0.0;
  // A lap time of 0 or less never beats anything, even when the reference is NaN or zero.
  return lap_time > 0.0 && (!best_is_time || lap_time < best);
}

}  // namespace pistaro
