#pragma once

#include <cstdint>
#include <memory>
#include <optional>
#include <string>
#include <utility>
#include <vector>

#include "core/analysis/lap_recorder.h"
#include "core/league/lap_uploader.h"
#include "core/telemetry/telemetry_frame.h"

namespace pistaro::testing {

inline constexpr const char* TRACK = "Demo Interlagos";
inline constexpr const char* CAR = "Stock Car Demo";

// A frame of a car driving on TRACK in CAR; tests change what matters to them.
inline TelemetryFrame driving_frame(double distance_m, std::int64_t lap = 1, double time_s = 0.0) {
  TelemetryFrame f;
  f.connected = true;
  f.game_state = GAME_INGAME_PLAYING;
  f.track = TRACK;
  f.car = CAR;
  f.track_length_m = 4200.0;
  f.lap_distance_m = distance_m;
  f.current_lap = lap;
  f.current_time_s = time_s;
  f.speed_kmh = 150.0;
  f.throttle = 0.5;
  f.gear = 4;
  f.rpm = 6000.0;
  return f;
}

// Records what the recorder hands over and answers take_status from a script.
class RecordingUploader final : public LapUploader {
 public:
  struct Submission {
    LapPtr lap;
    std::string site_url;
    std::string pilot_name;
  };

  void submit(UploadJob job) override {
    submissions.push_back({std::move(job.lap), std::move(job.site_url), std::move(job.pilot_name)});
  }
  std::optional<std::string> take_status() override {
    ++status_calls;
    return std::exchange(next_status, std::nullopt);
  }

  std::vector<Submission> submissions;
  std::optional<std::string> next_status;
  int status_calls = 0;
};

// One lap driven as `count` frames evenly spread from `from_m` to `to_m`, with the lap timer
// running from `t0` to `t1`; the frames come out of `make` so that tests can dress them.
template <typename Make>
void drive(LapRecorder& recorder, int count, double from_m, double to_m, double t0, double t1,
           std::int64_t lap, Make make) {
  for (int i = 0; i < count; ++i) {
    const double share = count > 1 ? static_cast<double>(i) / (count - 1) : 0.0;
    TelemetryFrame f = driving_frame(from_m + share * (to_m - from_m), lap, t0 + share * (t1 - t0));
    make(f);
    recorder.update(f);
  }
}

inline void drive(LapRecorder& recorder, int count, double from_m, double to_m, double t0,
                  double t1, std::int64_t lap = 1) {
  drive(recorder, count, from_m, to_m, t0, t1, lap, [](TelemetryFrame&) {});
}

}  // namespace pistaro::testing
