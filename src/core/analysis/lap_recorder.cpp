#include "core/analysis/lap_recorder.h"

#include <algorithm>
#include <cmath>
#include <exception>
#include <limits>
#include <system_error>
#include <utility>

#include "core/analysis/lap_document.h"
#include "core/util/atomic_file.h"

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

// Keys are UTF-8; build the path from UTF-8 so that Windows does not read them in its code page.
std::filesystem::path utf8_path(std::string_view utf8) {
  return std::filesystem::path(std::u8string(utf8.begin(), utf8.end()));
}

double clamp_pedal(double value) { return std::max(0.0, std::min(1.0, value)); }

// Centimetres are finer than any map of the track needs, and their short numbers keep lap files
// small.
WorldPosition to_centimetres(const WorldPosition& p) {
  return {std::round(p.x_m * 100.0) / 100.0, std::round(p.z_m * 100.0) / 100.0};
}

// The lap a reference file holds; none when there is no such file, or it cannot be read or is
// no lap document.
LapPtr read_reference(const std::filesystem::path& file) {
  try {
    std::error_code ec;
    if (std::filesystem::is_regular_file(file, ec)) {
      return std::make_shared<const LapData>(parse_lap_document(read_whole_file(file)));
    }
  } catch (const std::exception&) {
  }
  return nullptr;
}

}  // namespace

LapRecorder::LapRecorder(std::filesystem::path laps_dir, int min_samples,
                         std::shared_ptr<LapSink> sink)
    : laps_dir_(std::move(laps_dir)), min_samples_(min_samples), sink_(std::move(sink)) {
  std::filesystem::create_directories(laps_dir_);
  // Room for a long lap from the start, and already in memory: growing the buffer while driving
  // would copy every sample so far within one tick, and each fresh page of it would cost a page
  // fault in the tick that first writes there (one in 64 ticks, tens of µs on a virtual machine).
  current_samples_.resize(SAMPLES_RESERVED);
  current_samples_.clear();
  _reset_current();
}

std::filesystem::path LapRecorder::reference_path(std::string_view track,
                                                  std::string_view car) const {
  return laps_dir_ / utf8_path(lap_key(track, car) + ".json");
}

std::vector<PilotEvent> LapRecorder::update(const TelemetryFrame& frame) {
  if (!frame.connected) return {};

  // The key of the names last seen, rebuilt only when they change (the tick stays allocation-free).
  if (frame.track != keyed_track_ || frame.car != keyed_car_) {
    keyed_track_ = frame.track;
    keyed_car_ = frame.car;
    frame_key_ = lap_key(frame.track, frame.car);
  }
  // The game may publish a blank name for a frame or two: a blank track, or a blank car on the
  // track being driven, is no change of pair, and a lap keeps the names it was driven under.
  const bool named = !frame.track.empty() && !(frame.car.empty() && frame.track == driven_track_);
  if (frame_key_ != session_key_ && named) {
    session_key_ = frame_key_;
    load_best_for(frame.track, frame.car);
    _reset_current();
    _clear_pending();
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

  if (pending_wait_ > 0) _pending_step(frame);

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

void LapRecorder::load_best_for(std::string_view track, std::string_view car) {
  const std::filesystem::path file = reference_path(track, car);
  reference_stamp_ = _stamp_of(file);
  // A file that cannot be read or is no lap document counts as no reference.
  LapPtr lap = read_reference(file);
  reference_ = lap;
  reference_channels_.set_lap(std::move(lap));
}

std::optional<LapRecorder::FileStamp> LapRecorder::_stamp_of(const std::filesystem::path& file) {
  std::error_code ec;
  const auto written = std::filesystem::last_write_time(file, ec);
  if (ec) return std::nullopt;
  const std::uintmax_t size = std::filesystem::file_size(file, ec);
  if (ec) return std::nullopt;
  return FileStamp{written, size};
}

void LapRecorder::_follow_reference_file() {
  if (session_key_.empty()) return;
  const std::filesystem::path file = laps_dir_ / utf8_path(session_key_ + ".json");
  std::optional<FileStamp> stamp = _stamp_of(file);
  if (stamp == reference_stamp_) return;
  reference_stamp_ = stamp;
  // A file removed or not (yet) readable leaves the reference the overlay compares with.
  if (LapPtr lap = read_reference(file)) {
    reference_ = lap;
    reference_channels_.set_lap(std::move(lap));
  }
}

void LapRecorder::seed_reference(LapPtr lap, bool persist) {
  if (!lap) return;
  session_key_ = lap_key(lap->track, lap->car);
  reference_ = lap;
  reference_channels_.set_lap(lap);
  const std::filesystem::path file = reference_path(lap->track, lap->car);
  if (persist && sink_) sink_->keep_reference(*lap, file);
  // A file already there is not taken up: only a later change to it is.
  reference_stamp_ = _stamp_of(file);
}

void LapRecorder::current_window(LiveWindow& out, double half_window_m) const {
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
