// LapRecorder from the roll-over to the stored lap: the pending lap, its checks, its time, the
// library copy, the upload and the promotion to reference.
#include <algorithm>
#include <charconv>
#include <cmath>
#include <exception>
#include <utility>

#include "core/analysis/lap_recorder.h"
#include "core/library/storage.h"

namespace pistaro {
namespace {

constexpr int PENDING_FRAMES = 8;
constexpr double FRESH_EPSILON_S = 0.0005;
constexpr double MIN_LAP_TIME_S = 20.0;
constexpr double MAX_LAP_TIME_S = 600.0;
constexpr double START_WINDOW_M = 250.0;
constexpr double SHORT_TRACK_M = 500.0;
constexpr double COVERAGE_SHARE = 0.88;
constexpr double SHORT_TRACK_SPAN_M = 800.0;
constexpr double TIMER_START_MAX_S = 2.5;
constexpr double MIN_TOLERANCE_S = 1.25;
constexpr double TOLERANCE_SHARE = 0.1;
constexpr double MIN_ALIGN_SPAN_S = 0.05;

}  // namespace

void LapRecorder::_pending_step(const TelemetryFrame& frame) {
  --pending_wait_;
  const double official = frame.last_lap_time_s;
  const bool fresh =
      official > 0.0 && std::abs(official - pending_prev_official_) > FRESH_EPSILON_S;
  if (fresh || pending_wait_ <= 0) _commit_pending_lap(official, pending_invalid_);
}

void LapRecorder::_queue_finalize(const TelemetryFrame& frame) {
  if (current_samples_.size() < static_cast<std::size_t>(std::max(min_samples_, 0))) {
    _reset_current();
    return;
  }
  pending_samples_ = _sanitize_samples(current_samples_);
  pending_events_ = detector_.events();
  pending_track_ = frame.track;
  pending_car_ = frame.car;
  pending_track_length_ = frame.track_length_m;
  pending_invalid_ = frame.lap_invalidated;
  pending_prev_official_ = frame.last_lap_time_s > 0.0 ? frame.last_lap_time_s : 0.0;
  pending_wait_ = PENDING_FRAMES;
  _reset_current();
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
}

void LapRecorder::_commit_pending_lap(double official_time, bool invalidated) {
  std::vector<Sample> samples = std::move(pending_samples_);
  std::vector<PilotEvent> events = std::move(pending_events_);
  std::string track = std::move(pending_track_);
  std::string car = std::move(pending_car_);
  const double track_length = pending_track_length_;
  _clear_pending();

  if (samples.size() < static_cast<std::size_t>(std::max(min_samples_, 0))) return;
  if (!_covers_enough_track(samples, track_length)) return;
  const double lap_time = _resolve_lap_time(official_time, samples);
  if (invalidated || lap_time < MIN_LAP_TIME_S || lap_time > MAX_LAP_TIME_S) return;

  auto lap = std::make_shared<LapData>();
  lap->track = std::move(track);
  lap->car = std::move(car);
  lap->lap_time_s = _round_lap_time(lap_time);
  lap->samples = _align_sample_times(samples, lap_time);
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
  _save_to_library(*done);
  // The upload runs on the uploader's side; promotion does not wait for the site.
  _upload_to_site(done);

  // A reference time that is no finite number above 0 (a stored document without a usable time)
  // is beaten by any committed lap, as one of 0 is: a NaN would otherwise never be replaced.
  const double time = done->lap_time_s;
  const double best = reference_ ? reference_->lap_time_s : 0.0;
  const bool best_is_time = std::isfinite(best) && best > 0.0;
  if (!reference_ || (time > 0.0 && (!best_is_time || time < best))) {
    reference_ = done;
    reference_channels_.set_lap(done);
    _save_reference(*done);
  }
}

void LapRecorder::_save_to_library(const LapData& lap) {
  if (!library_dir) return;
  // Whatever goes wrong in the library costs the library copy only.
  try {
    TelemetryStore store(*library_dir);
    SaveLapOptions options;
    options.pilot_id = pilot_id;
    if (!pilot_name.empty()) options.label = pilot_name + " \u00b7 " + lap.track;
    store.save_lap(lap, options);
  } catch (...) {
  }
}

void LapRecorder::_upload_to_site(const LapPtr& lap) {
  if (pilot_name.empty() || site_url.empty()) return;
  try {
    uploader_->submit(lap, site_url, pilot_name);
  } catch (const std::exception& error) {
    last_upload_status = std::string("Falha no envio: ") + error.what();
    return;
  }
  // A synchronous uploader has its answer already.
  _take_upload_status();
}

std::vector<Sample> LapRecorder::_sanitize_samples(const std::vector<Sample>& samples) {
  std::vector<Sample> out;
  out.reserve(samples.size());
  for (const Sample& s : samples) {
    Sample copy = s;
    if (copy.time_s < 0.0) copy.time_s = out.empty() ? 0.0 : out.back().time_s;
    out.push_back(copy);
  }
  return out;
}

double LapRecorder::_estimate_lap_time(const std::vector<Sample>& samples) {
  const Sample* first = nullptr;
  const Sample* last = nullptr;
  for (const Sample& s : samples) {
    if (s.time_s >= 0.0) {
      if (!first) first = &s;
      last = &s;
    }
  }
  if (!first || first == last) return 0.0;
  const double t0 = first->time_s;
  const double t1 = last->time_s;
  if (t0 <= TIMER_START_MAX_S) return t1;
  return std::max(0.0, t1 - t0);
}

double LapRecorder::_resolve_lap_time(double official, const std::vector<Sample>& samples) {
  const double estimated = _estimate_lap_time(samples);
  if (official > 0.0 && estimated > 0.0) {
    const double tolerance = std::max(MIN_TOLERANCE_S, TOLERANCE_SHARE * estimated);
    return std::abs(official - estimated) <= tolerance ? official : estimated;
  }
  if (official > 0.0) return official;
  return estimated;
}

bool LapRecorder::_covers_enough_track(const std::vector<Sample>& samples, double track_length) {
  if (samples.empty()) return false;
  double d0 = samples.front().distance_m;
  double d1 = d0;
  for (const Sample& s : samples) {
    d0 = std::min(d0, s.distance_m);
    d1 = std::max(d1, s.distance_m);
  }
  if (d0 > START_WINDOW_M) return false;
  if (track_length > SHORT_TRACK_M) return d1 >= COVERAGE_SHARE * track_length;
  return d1 - d0 >= SHORT_TRACK_SPAN_M;
}

std::vector<Sample> LapRecorder::_align_sample_times(const std::vector<Sample>& samples,
                                                     double lap_time) {
  if (samples.empty() || lap_time <= 0.0) return samples;
  const double t0 = samples.front().time_s;
  const double span = samples.back().time_s - t0;
  if (span <= MIN_ALIGN_SPAN_S) return samples;
  const double scale = lap_time / span;
  std::vector<Sample> out = samples;
  for (Sample& s : out) s.time_s = std::max(0.0, (s.time_s - t0) * scale);
  return out;
}

double LapRecorder::_round_lap_time(double seconds) {
  if (!std::isfinite(seconds)) return seconds;
  // to_chars with a precision rounds the exact binary value (ties to even), as printf does;
  // reading the decimal back gives the double nearest to it.
  char text[512];
  const auto written =
      std::to_chars(text, text + sizeof text, seconds, std::chars_format::fixed, 3);
  if (written.ec != std::errc()) return seconds;
  double rounded = seconds;
  std::from_chars(text, written.ptr, rounded);
  return rounded;
}

}  // namespace pistaro
