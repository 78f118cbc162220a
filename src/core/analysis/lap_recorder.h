#pragma once

#include <cstddef>
#include <cstdint>
#include <deque>
#include <memory>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

#include "core/analysis/channel_interpolator.h"
#include "core/analysis/events.h"
#include "core/analysis/lap_data.h"
#include "core/analysis/lap_finalisation.h"
#include "core/analysis/lap_rules.h"
#include "core/analysis/lap_sink.h"
#include "core/analysis/reference_source.h"
#include "core/telemetry/telemetry_frame.h"

namespace pistaro {

// Turns the stream of frames into laps: follows track and car, records samples by distance,
// detects roll-overs, validates and times finished laps, decides the reference and gives the
// overlay the live window and the delta to the reference. Each committed lap goes to the sink,
// which keeps, sends and writes it; stored references are read from the reference source.
class LapRecorder {
 public:
  // Without a source no pair has a stored reference; without a sink, committed laps stay in
  // memory (last_completed, reference) only.
  explicit LapRecorder(std::shared_ptr<ReferenceSource> references, int min_samples = 80,
                       std::shared_ptr<LapSink> sink = nullptr);

  // Takes one frame; returns the events accepted on it.
  std::vector<PilotEvent> update(const TelemetryFrame& frame);

  void load_best_for(std::string_view track, std::string_view car);
  void seed_reference(LapPtr lap, bool persist = false);

  // The current lap's samples within half_window_m of the last one, in recording order, centred
  // on the last one; written into `out`, whose vectors are reused (the refresh tick keeps one).
  void current_window(ChannelWindow& out, double half_window_m = LIVE_HALF_WINDOW_M) const;
  std::optional<double> delta_to_reference(double distance_m, double current_time_s) const;

  int min_samples() const noexcept { return min_samples_; }
  const LapPtr& reference() const noexcept { return reference_; }
  const ChannelInterpolator& reference_channels() const noexcept { return reference_channels_; }
  const LapPtr& last_completed() const noexcept { return last_completed_; }
  const std::deque<PilotEvent>& recent_events() const noexcept { return recent_events_; }
  const std::vector<Sample>& current_samples() const noexcept { return current_samples_; }
  const EventDetector& detector() const noexcept { return detector_; }
  bool lap_pending() const noexcept { return finalisation_.pending(); }

 private:
  // The three steps of update(), in this order, on a connected frame.
  // 1. Follows the track and car: a new pair takes up its reference and drops the laps of the
  //    last one.
  void _follow_pair(const TelemetryFrame& frame);
  // 2. Counts a pending lap down (and commits it), then hands a lap that just ended over.
  void _detect_roll_over(const TelemetryFrame& frame);
  // 3. Takes the frame's sample, when it is one, and runs the event detector on it.
  std::vector<PilotEvent> _take_sample(const TelemetryFrame& frame);

  void _reset_current();
  void _append_sample(const Sample& sample);
  void _queue_finalize(const TelemetryFrame& frame, bool crossed, bool by_number);
  // The lap becomes the reference when it beats the followed one, and goes to the sink.
  void _commit(LapPtr lap);
  // Takes up the followed pair's stored reference when it changed since the recorder last read
  // it (the web panel sets references while the overlay runs).
  void _follow_reference_file();
  void _install_reference(LapPtr lap);

  std::shared_ptr<ReferenceSource> references_;
  int min_samples_;
  std::shared_ptr<LapSink> sink_;
  EventDetector detector_;
  std::vector<Sample> current_samples_;
  LapPtr reference_;
  ChannelInterpolator reference_channels_;
  LapPtr last_completed_;
  std::deque<PilotEvent> recent_events_;
  std::int64_t last_lap_number_ = -1;
  double last_distance_ = -1.0;
  // The last lap time the previous connected frame showed (0.0 when none or not a number).
  double last_official_ = 0.0;
  // The pair followed, by its exact names; none before the first named frame.
  bool following_ = false;
  std::string session_track_;
  std::string session_car_;
  // The followed pair's stored reference as last read: absent when there was none; and the
  // frames until the recorder looks at it again.
  std::optional<ReferenceStamp> reference_stamp_;
  int frames_to_reference_check_ = 0;
  // The names a lap is stored under: the last track seen, with its last car that was not blank.
  std::string driven_track_;
  std::string driven_car_;
  // The current lap began at a line crossing that the recorder saw, in session.
  bool lap_opened_at_crossing_ = false;

  // current_samples_[ascending_from_..] never decrease in distance (the usual lap), so the live
  // window is found there by bisection; the samples before it span [prefix_min_, prefix_max_] and
  // are scanned only when that range meets the window.
  std::size_t ascending_from_ = 0;
  double prefix_min_ = 0.0;
  double prefix_max_ = 0.0;
  double all_min_ = 0.0;
  double all_max_ = 0.0;

  LapFinalisation finalisation_;
};

}  // namespace pistaro
