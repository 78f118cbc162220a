#pragma once

#include <cstddef>
#include <cstdint>
#include <deque>
#include <filesystem>
#include <memory>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

#include "core/analysis/channel_interpolator.h"
#include "core/analysis/events.h"
#include "core/analysis/lap_data.h"
#include "core/analysis/lap_rules.h"
#include "core/analysis/lap_sink.h"
#include "core/telemetry/telemetry_frame.h"

namespace pistaro {

// Turns the stream of frames into laps: follows track and car, records samples by distance,
// detects roll-overs, validates and times finished laps, decides the reference and gives the
// overlay the live window and the delta to the reference. Each committed lap goes to the sink,
// which keeps, sends and writes it.
class LapRecorder {
 public:
  // Without a sink, committed laps stay in memory (last_completed, reference) only.
  explicit LapRecorder(std::filesystem::path laps_dir, int min_samples = 80,
                       std::shared_ptr<LapSink> sink = nullptr);

  // Takes one frame; returns the events accepted on it.
  std::vector<PilotEvent> update(const TelemetryFrame& frame);

  void load_best_for(std::string_view track, std::string_view car);
  void seed_reference(LapPtr lap, bool persist = false);

  // The current lap's samples within half_window_m of the last one, in recording order, centred
  // on the last one; written into `out`, whose vectors are reused (the refresh tick keeps one).
  void current_window(ChannelWindow& out, double half_window_m = LIVE_HALF_WINDOW_M) const;
  std::optional<double> delta_to_reference(double distance_m, double current_time_s) const;

  const std::filesystem::path& laps_dir() const noexcept { return laps_dir_; }
  int min_samples() const noexcept { return min_samples_; }
  const LapPtr& reference() const noexcept { return reference_; }
  const ChannelInterpolator& reference_channels() const noexcept { return reference_channels_; }
  const LapPtr& last_completed() const noexcept { return last_completed_; }
  const std::deque<PilotEvent>& recent_events() const noexcept { return recent_events_; }
  const std::vector<Sample>& current_samples() const noexcept { return current_samples_; }
  const EventDetector& detector() const noexcept { return detector_; }
  bool lap_pending() const noexcept { return pending_wait_ > 0; }
  // The reference file of a track and car: laps_dir / "<key>.json".
  std::filesystem::path reference_path(std::string_view track, std::string_view car) const;

 private:
  // lap_recorder.cpp: intake and bookkeeping.
  void _reset_current();
  void _append_sample(const Sample& sample);
  // Takes up the followed pair's reference file when it changed on disk since the recorder last
  // read or wrote it (the web panel sets references while the overlay runs).
  void _follow_reference_file();

  // lap_finalisation.cpp: from the roll-over to the stored lap.
  void _pending_step(const TelemetryFrame& frame);
  void _queue_finalize(const TelemetryFrame& frame, bool crossed, bool by_number);
  void _commit_pending_lap(double official_time, bool invalidated);
  void _clear_pending();

  std::filesystem::path laps_dir_;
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
  std::string session_key_;
  // The followed pair's reference file as last read or written: its time and size, absent when
  // there was none; and the frames until the recorder looks at it again.
  struct FileStamp {
    std::filesystem::file_time_type written{};
    std::uintmax_t size = 0;
    bool operator==(const FileStamp&) const = default;
  };
  static std::optional<FileStamp> _stamp_of(const std::filesystem::path& file);
  std::optional<FileStamp> reference_stamp_;
  int frames_to_reference_check_ = 0;
  std::string keyed_track_;
  std::string keyed_car_;
  std::string frame_key_ = lap_key("", "");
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

  std::vector<Sample> pending_samples_;
  std::vector<PilotEvent> pending_events_;
  std::string pending_track_;
  std::string pending_car_;
  double pending_track_length_ = 0.0;
  int pending_wait_ = 0;
  bool pending_invalid_ = false;
  double pending_prev_official_ = 0.0;
  // The lap ended by a fall of the distance alone: it is dropped unless the game times it.
  bool pending_needs_official_ = false;
};

}  // namespace pistaro
