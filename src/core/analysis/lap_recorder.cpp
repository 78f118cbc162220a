#include "core/analysis/lap_recorder.h"

#include <algorithm>
#include <cmath>
#include <limits>
#include <utility>

namespace pistaro {
namespace {

constexpr std::size_t RECENT_EVENTS_MAX = 12;
constexpr double MIN_SPACING_M = 0.35;
// Samples of a lap of about eight minutes at one sample a tick (0.9 MiB).
constexpr std::size_t SAMPLES_RESERVED = 15000;
constexpr double INF = std::numeric_limits<double>::infinity();
// Connected frames between two looks at the reference file: about five seconds. A look costs a
// few µs; one tick in 150 keeps it out of the ticks' 99th percentile, and a reference chosen
// elsewhere is rare (before a promotion the file is looked at anyway).
constexpr int REFERENCE_CHECK_FRAMES = 150;

double clamp_pedal(double value) { return std::max(0.0, std::min(1.0, value)); }

// Centimetres are finer than any map of the track needs, and their short numbers keep lap files
// small.
WorldPosition to_centimetres(const WorldPosition& p) {
  return {std::round(p.x_m * 100.0) / 100.0, std::round(p.z_m * 100.0) / 100.0};
}

}  // namespace

LapRecorder::LapRecorder(std::shared_ptr<ReferenceSource> references, int min_samples,
                         std::shared_ptr<LapSink> sink)
    : references_(std::move(references)),
      min_samples_(min_samples),
      sink_(std::move(sink)),
      finalisation_(min_samples) {
  // Room for a long lap from the start, and already in memory: growing the buffer while driving
  // would copy every sample so far within one tick, and each fresh page of it would cost a page
  // fault in the tick that first writes there (one in 64 ticks, tens of µs on a virtual machine).
  current_samples_.resize(SAMPLES_RESERVED);
  current_samples_.clear();
  _reset_current();
}

std::vector<PilotEvent> LapRecorder::update(const TelemetryFrame& frame) {
  if (!frame.connected) return {};
  _follow_pair(frame);
  _detect_roll_over(frame);
  return _take_sample(frame);
}

void LapRecorder::_follow_pair(const TelemetryFrame& frame) {
  // The game may publish a blank name for a frame or two: a blank track, or a blank car on the
  // track being driven, is no change of pair, and a lap keeps the names it was driven under.
  const bool named = !frame.track.empty() && !(frame.car.empty() && frame.track == driven_track_);
  if (named && (!following_ || frame.track != session_track_ || frame.car != session_car_)) {
    following_ = true;
    session_track_ = frame.track;
    session_car_ = frame.car;
    load_best_for(frame.track, frame.car);
    _reset_current();
    finalisation_.clear();
    last_lap_number_ = frame.current_lap;
    lap_opened_at_crossing_ = false;
  }
  if (named && (frame.track != driven_track_ || frame.car != driven_car_)) {
    driven_track_ = frame.track;
    driven_car_ = frame.car;
  }
  if (--frames_to_reference_check_ <= 0) {
    frames_to_reference_check_ = REFERENCE_CHECK_FRAMES;
    _follow_reference_file();
  }
}

void LapRecorder::_detect_roll_over(const TelemetryFrame& frame) {
  // A pending lap is counted down before the roll-over test: on one frame a lap can be committed
  // and the next one queued, in that order.
  if (finalisation_.pending()) {
    if (LapPtr lap = finalisation_.step(frame)) _commit(std::move(lap));
  }

  const bool by_number = last_lap_number_ >= 0 && frame.current_lap > last_lap_number_;
  const bool by_distance = last_distance_ > 80.0 && std::isfinite(frame.lap_distance_m) &&
                           frame.lap_distance_m + 40.0 < last_distance_;
  if (by_number || by_distance)
    _queue_finalize(frame, crosses_line(by_number, frame.lap_distance_m), by_number);

  last_lap_number_ = frame.current_lap;
  last_official_ = std::isfinite(frame.last_lap_time_s) ? frame.last_lap_time_s : 0.0;
  // A distance that is no number says nothing about where the car is; the next roll-over is
  // judged against the last real one.
  if (std::isfinite(frame.lap_distance_m)) last_distance_ = frame.lap_distance_m;
}

std::vector<PilotEvent> LapRecorder::_take_sample(const TelemetryFrame& frame) {
  if (!frame.in_session()) return {};
  if (!current_samples_.empty() &&
      std::abs(frame.lap_distance_m - current_samples_.back().distance_m) < MIN_SPACING_M)
    return {};

  double time_s = frame.current_time_s;
  if (time_s < 0.0) {
    time_s = current_samples_.empty() ? 0.0 : std::max(0.0, current_samples_.back().time_s);
  }
  Sample sample{frame.lap_distance_m, time_s,         frame.speed_kmh, frame.throttle,
                frame.brake,          frame.steering, frame.gear,      frame.rpm};
  // NaN or infinity from a broken block must never reach a lap file or an upload: the frame is
  // a gap in the recording. Judged before clamping, which would turn a NaN pedal into 1.0.
  if (!finite_sample(sample)) return {};
  sample.throttle = clamp_pedal(sample.throttle);
  sample.brake = clamp_pedal(sample.brake);
  // A position that is no number is left out; the sample stays.
  if (frame.position && std::isfinite(frame.position->x_m) && std::isfinite(frame.position->z_m))
    sample.position = to_centimetres(*frame.position);
  _append_sample(sample);

  std::vector<PilotEvent> events = detector_.update(sample.distance_m, sample.time_s,
                                                    frame.speed_kmh, sample.throttle, sample.brake);
  for (const PilotEvent& event : events) {
    recent_events_.push_back(event);
    if (recent_events_.size() > RECENT_EVENTS_MAX) recent_events_.pop_front();
  }
  return events;
}

void LapRecorder::_append_sample(const Sample& sample) {
  const double d = sample.distance_m;
  const std::size_t index = current_samples_.size();
  // A sample that is not at or beyond its predecessor (NaN included) starts a new ascending run.
  if (index > 0 && !(d >= current_samples_.back().distance_m)) {
    ascending_from_ = index;
    prefix_min_ = all_min_;
    prefix_max_ = all_max_;
  }
  all_min_ = std::fmin(all_min_, d);
  all_max_ = std::fmax(all_max_, d);
  current_samples_.push_back(sample);
}

void LapRecorder::_reset_current() {
  current_samples_.clear();
  detector_.reset();
  ascending_from_ = 0;
  prefix_min_ = INF;
  prefix_max_ = -INF;
  all_min_ = INF;
  all_max_ = -INF;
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
  if (kept) {
    FinishedLap finished;
    finished.samples = sanitize_samples(current_samples_);
    finished.events = detector_.events();
    finished.track = driven_track_;
    finished.car = driven_car_;
    // A length that is no number is no length: the lap is judged as on a track not reported.
    finished.track_length_m = std::isfinite(frame.track_length_m) ? frame.track_length_m : 0.0;
    finished.invalidated = frame.lap_invalidated;
    finished.prev_official_s = frame.last_lap_time_s > 0.0 ? frame.last_lap_time_s : 0.0;
    // The distance falling to the line without a new lap number is also what a restarted
    // session, a return to the menus or a game started again look like, and the lap cut short
    // there may still cover most of the track: it is kept only once the game shows a new lap
    // time, on the roll-over frame or on one of the frames it waits for.
    finished.needs_official = !by_number && !fresh_lap_time(frame.last_lap_time_s, last_official_);
    finalisation_.queue(std::move(finished));
  }
  _reset_current();
  lap_opened_at_crossing_ = opens_next;
}

void LapRecorder::_commit(LapPtr lap) {
  last_completed_ = lap;
  // A reference set elsewhere since the last look (a faster lap chosen in the web panel) is the
  // one to beat.
  _follow_reference_file();
  // A reference recorded from mid-lap (an older file) is no bar: the next valid lap replaces it.
  const bool promoted =
      beats_reference(lap->lap_time_s, reference_ && reference_begins_at_line(*reference_)
                                           ? std::optional<double>(reference_->lap_time_s)
                                           : std::nullopt);
  if (promoted) _install_reference(lap);
  // The sink hands the lap to the upload, keeps it in the library and offers it as the reference,
  // in that order; none of it feeds back into the recording.
  if (sink_) sink_->lap_committed({lap, promoted});
  // What is stored now is the lap just offered, or a faster one kept there meanwhile (chosen in
  // the web panel while this lap was on its way): the overlay drives against that one.
  if (promoted && lap->track == session_track_ && lap->car == session_car_) {
    _follow_reference_file();
  }
}

void LapRecorder::load_best_for(std::string_view track, std::string_view car) {
  // What cannot be read or is no lap document of the pair counts as no reference.
  StoredReference stored = references_ ? references_->load(track, car) : StoredReference{};
  reference_stamp_ = stored.stamp;
  _install_reference(std::move(stored.lap));
}

void LapRecorder::_install_reference(LapPtr lap) {
  reference_ = lap;
  reference_channels_.set_lap(std::move(lap));
}

void LapRecorder::_follow_reference_file() {
  if (!following_ || !references_) return;
  if (references_->stamp(session_track_, session_car_) == reference_stamp_) return;
  StoredReference stored = references_->load(session_track_, session_car_);
  reference_stamp_ = stored.stamp;
  // What is removed or not (yet) readable leaves the reference the overlay compares with; the
  // lap already followed is not installed again.
  if (stored.lap && stored.lap != reference_) _install_reference(std::move(stored.lap));
}

void LapRecorder::seed_reference(LapPtr lap, bool persist) {
  if (!lap) return;
  following_ = true;
  session_track_ = lap->track;
  session_car_ = lap->car;
  _install_reference(lap);
  if (persist && sink_) sink_->keep_reference(lap);
  // What is stored already is not taken up: only a later change to it is.
  reference_stamp_ =
      references_ ? references_->stamp(lap->track, lap->car) : std::optional<ReferenceStamp>{};
}

void LapRecorder::current_window(ChannelWindow& out, double half_window_m) const {
  out.distance.clear();
  out.throttle.clear();
  out.brake.clear();
  out.speed.clear();
  out.center_m = 0.0;
  if (current_samples_.empty()) return;
  const double center = current_samples_.back().distance_m;
  out.center_m = center;
  const double lo = center - half_window_m;
  const double hi = center + half_window_m;
  if (!(lo <= hi)) return;  // NaN centre or width, or a negative width: nothing lies within
  const auto push = [&out](const Sample& s) {
    out.distance.push_back(s.distance_m);
    out.throttle.push_back(s.throttle);
    out.brake.push_back(s.brake);
    out.speed.push_back(s.speed_kmh);
  };
  const auto selected = [lo, hi](const Sample& s) {
    return s.distance_m >= lo && s.distance_m <= hi;
  };
  const auto first = current_samples_.begin();
  const auto run = first + static_cast<std::ptrdiff_t>(ascending_from_);
  // Samples before the ascending run, in recording order, when their range meets the window.
  if (ascending_from_ > 0 && prefix_max_ >= lo && prefix_min_ <= hi) {
    for (auto it = first; it != run; ++it) {
      if (selected(*it)) push(*it);
    }
  }
  const auto begin =
      std::ranges::lower_bound(run, current_samples_.end(), lo, {}, &Sample::distance_m);
  const auto end =
      std::ranges::upper_bound(begin, current_samples_.end(), hi, {}, &Sample::distance_m);
  for (auto it = begin; it != end; ++it) push(*it);
}

std::optional<double> LapRecorder::delta_to_reference(double distance_m,
                                                      double current_time_s) const {
  if (!reference_channels_.ready() || current_time_s <= 0.0) return std::nullopt;
  const double reference_time = reference_channels_.at(distance_m).time_s;
  if (reference_time <= 0.0) return std::nullopt;
  return current_time_s - reference_time;
}

}  // namespace pistaro
