// LapRecorder from the roll-over to the committed lap: the pending lap, its checks, its time and
// the promotion to reference; the sink takes the lap from there.
#include <algorithm>
#include <cmath>
#include <utility>

#include "core/analysis/lap_recorder.h"
#include "core/analysis/lap_rules.h"

namespace pistaro {
namespace {

constexpr int PENDING_FRAMES = 8;

}  // namespace

void LapRecorder::_pending_step(const TelemetryFrame& frame) {
  --pending_wait_;
  const double official = frame.last_lap_time_s;
  if (fresh_lap_time(official, pending_prev_official_)) {
    _commit_pending_lap(official, pending_invalid_);
  } else if (pending_wait_ <= 0) {
    if (pending_needs_official_) {
      _clear_pending();  // the game never timed it: the car did not cross the line
    } else {
      _commit_pending_lap(official, pending_invalid_);
    }
  }
}

void LapRecorder::_queue_finalize(const TelemetryFrame& frame, bool crossed, bool by_number) {
  // Only a lap seen from the line to the line, under known names, with a clock that ran on, is a
  // lap; anything else (an attach mid-lap, a reset to the pits, a restarted clock) is dropped here
  // like a lap that is too short, and leaves a pending lap untouched.
  const bool kept =
      current_samples_.size() >= static_cast<std::size_t>(std::max(min_samples_, 0)) && crossed &&
      !current_samples_.empty() &&
      seen_from_the_line(lap_opened_at_crossing_, current_samples_.front().distance_m) &&
      !driven_track_.empty() && lap_clock_runs_on(current_samples_);
  // The roll-over frame records the new lap's first sample when it is in session.
  const bool opens_next = crossed && frame.in_session();
  if (!kept) {
    _reset_current();
    lap_opened_at_crossing_ = opens_next;
    return;
  }
  pending_samples_ = sanitize_samples(current_samples_);
  pending_events_ = detector_.events();
  pending_track_ = driven_track_;
  pending_car_ = driven_car_;
  // A length that is no number is no length: the lap is judged as on a track not reported.
  pending_track_length_ = std::isfinite(frame.track_length_m) ? frame.track_length_m : 0.0;
  pending_invalid_ = frame.lap_invalidated;
  pending_prev_official_ = frame.last_lap_time_s > 0.0 ? frame.last_lap_time_s : 0.0;
  // The distance falling to the line without a new lap number is also what a restarted session,
  // a return to the menus or a game started again look like, and the lap cut short there may
  // still cover most of the track: it is kept only once the game shows a new lap time, on the
  // roll-over frame or on one of the frames it waits for.
  pending_needs_official_ = !by_number && !fresh_lap_time(frame.last_lap_time_s, last_official_);
  pending_wait_ = PENDING_FRAMES;
  _reset_current();
  lap_opened_at_crossing_ = opens_next;
}

void LapRecorder::_clear_pending() {
  pending_samples_.clear();
  pending_events_.clear();
  pending_track_.clear();
  pending_car_.clear();
  pending_track_length_ = 0.0;
  pending_wait_ = 0;
  pending_invalid_ = false;
  pending_prev_official_ = 0.0;
  pending_needs_official_ = false;
}

void LapRecorder::_commit_pending_lap(double official_time, bool invalidated) {
  std::vector<Sample> samples = std::move(pending_samples_);
  std::vector<PilotEvent> events = std::move(pending_events_);
  std::string track = std::move(pending_track_);
  std::string car = std::move(pending_car_);
  const double track_length = pending_track_length_;
  _clear_pending();

  if (samples.size() < static_cast<std::size_t>(std::max(min_samples_, 0))) return;
  if (!covers_enough_track(samples, track_length)) return;
  const double lap_time = resolve_lap_time(official_time, samples);
  if (invalidated || !lap_time_in_bounds(lap_time)) return;

  auto lap = std::make_shared<LapData>();
  lap->track = std::move(track);
  lap->car = std::move(car);
  lap->lap_time_s = round_lap_time(lap_time);
  lap->samples = align_sample_times(samples, lap_time);
  drop_standing_positions(lap->samples);
  lap->events = std::move(events);
  if (!lap->samples.empty()) {
    double top = lap->samples.front().speed_kmh;
    for (const Sample& s : lap->samples) {
      if (s.speed_kmh > top) top = s.speed_kmh;
    }
    lap->max_speed_kmh = top;
  }
  lap->created_at = wall_clock_now();
  LapPtr done = std::move(lap);

  last_completed_ = done;
  CommittedLap committed{done, std::nullopt};
  // A reference set elsewhere since the last look (a faster lap chosen in the web panel) is the
  // one to beat, and must not be written over by a slower lap.
  _follow_reference_file();
  // A reference recorded from mid-lap (an older file) is no bar: the next valid lap replaces it.
  const bool promoted =
      beats_reference(done->lap_time_s, reference_ && reference_begins_at_line(*reference_)
                                            ? std::optional<double>(reference_->lap_time_s)
                                            : std::nullopt);
  if (promoted) {
    reference_ = done;
    reference_channels_.set_lap(done);
    committed.reference_file = reference_path(done->track, done->car);
  }
  // The sink keeps the lap in the library, hands it to the upload and writes the reference file,
  // in that order; none of it feeds back into the recording.
  if (sink_) sink_->lap_committed(committed);
  // The file just written holds the reference already in memory: nothing to take up from it.
  if (committed.reference_file && lap_key(done->track, done->car) == session_key_) {
    reference_stamp_ = _stamp_of(*committed.reference_file);
  }
}

}  // namespace pistaro
