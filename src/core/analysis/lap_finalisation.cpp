/*
 * Holds a finished lap for up to eight steps while it waits for a new official time. It commits as
 * soon as one appears, and otherwise on the last step. A lap ended by distance alone is dropped on
 * that last step. The caller queues a lap, then calls step once per frame. Committing checks the
 * sample count, track coverage, invalidation and time bounds, and then builds the stored lap with
 * aligned times and the top speed.
 */
#include "core/analysis/lap_finalisation.h"

#include <algorithm>
#include <utility>

#include "core/analysis/lap_rules.h"

namespace pistaro {
namespace {

// A queued lap is committed or dropped within eight calls to step.
constexpr int PENDING_FRAMES = 8;

}  // namespace

void LapFinalisation::queue(FinishedLap lap) {
  lap_ = std::move(lap);
  wait_ = PENDING_FRAMES;
}

LapPtr LapFinalisation::step(const TelemetryFrame& frame) {
  if (wait_ <= 0) return nullptr;
  --wait_;
  const double official = frame.last_lap_time_s;
  // A fresh official time commits at once, even on the first step.
  if (fresh_lap_time(official, lap_.prev_official_s)) return _commit(official);
  if (wait_ > 0) return nullptr;
  if (lap_.needs_official) {
    clear();  // the game never timed it: the car did not cross the line
    return nullptr;
  }
  // On the eighth step without a fresh time, the time the frame shows is passed on and
  // resolve_lap_time settles it.
  return _commit(official);
}

void LapFinalisation::clear() {
  lap_ = FinishedLap{};
  wait_ = 0;
}

LapPtr LapFinalisation::_commit(double official_time) {
  FinishedLap finished = std::move(lap_);
  // The lap is cleared before the checks, so a rejected lap is gone and pending() is false
  // afterwards.
  clear();

  const std::vector<Sample>& samples = finished.samples;
  // max with 0 makes a negative min_samples mean that there is no minimum.
  if (samples.size() < static_cast<std::size_t>(std::max(min_samples_, 0))) return nullptr;
  if (!covers_enough_track(samples, finished.track_length_m)) return nullptr;
  const double lap_time = resolve_lap_time(official_time, samples);
  if (finished.invalidated || !lap_time_in_bounds(lap_time)) return nullptr;

  auto lap = std::make_shared<LapData>();
  lap->track = std::move(finished.track);
  lap->car = std::move(finished.car);
  // Only the stored time is rounded: the samples are aligned to the unrounded time.
  lap->lap_time_s = round_lap_time(lap_time);
  lap->samples = align_sample_times(samples, lap_time);
  drop_standing_positions(lap->samples);
  lap->events = std::move(finished.events);
  // An empty sample list leaves max_speed_kmh at its default.
  if (!lap->samples.empty()) {
    double top = lap->samples.front().speed_kmh;
    for (const Sample& s : lap->samples) {
      if (s.speed_kmh > top) top = s.speed_kmh;
    }
    lap->max_speed_kmh = top;
  }
  lap->created_at = wall_clock_now();
  return lap;
}

}  // namespace pistaro
