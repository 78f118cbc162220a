#include "core/formats/motec_export.h"

#include <algorithm>
#include <chrono>
#include <cmath>
#include <cstdio>
#include <functional>
#include <limits>
#include <optional>
#include <string>
#include <tuple>
#include <utility>
#include <vector>

// The steady rate, 60 Hz: the recorder keeps at most one sample per 33 ms tick (about 30 Hz) and
// the game rewrites its telemetry about 60 times a second. Twice the recorder's rate puts a grid
// point within a quarter tick of every recorded sample, so the resampled lap keeps its peaks, and
// more than the game's own rate would only add interpolated points.
namespace pistaro {
namespace {

// One recorded channel as a series in time: the samples' times (strictly ascending) and values.
struct TimeSeries {
  std::vector<double> times_s;
  std::vector<double> values;
};

// Linear between the bracketing samples, held flat before the first and after the last; with
// `step`, the earlier sample's value (for gears, which have no values in between).
std::vector<double> resample(const TimeSeries& series, std::size_t count, double rate_hz,
                             bool step) {
  std::vector<double> out(count, 0.0);
  if (series.times_s.empty()) return out;
  std::size_t j = 0;
  for (std::size_t k = 0; k < count; ++k) {
    const double t = static_cast<double>(k) / rate_hz;
    while (j + 1 < series.times_s.size() && series.times_s[j + 1] <= t) ++j;
    if (t <= series.times_s.front()) {
      out[k] = series.values.front();
    } else if (j + 1 >= series.times_s.size()) {
      out[k] = series.values.back();
    } else if (step) {
      out[k] = series.values[j];
    } else {
      const double t0 = series.times_s[j];
      const double t1 = series.times_s[j + 1];
      const double f = (t - t0) / (t1 - t0);
      out[k] = series.values[j] + f * (series.values[j + 1] - series.values[j]);
    }
  }
  return out;
}

// The samples of the lap that can stand in a time series: finite time and value, each later than
// the one before (a sample recorded at a repeated time adds nothing to a series in time).
TimeSeries series_of(const LapData& lap,
                     const std::function<std::optional<double>(const Sample&)>& value) {
  TimeSeries series;
  for (const Sample& sample : lap.samples) {
    const std::optional<double> v = value(sample);
    if (!v || !std::isfinite(*v) || !std::isfinite(sample.time_s)) continue;
    if (!series.times_s.empty() && sample.time_s <= series.times_s.back()) continue;
    series.times_s.push_back(sample.time_s);
    series.values.push_back(*v);
  }
  return series;
}

std::string two_digits(int v) {
  char buffer[8];
  std::snprintf(buffer, sizeof buffer, "%02d", v);
  return buffer;
}

// The lap's creation as "dd/mm/yyyy" and "hh:mm:ss", in UTC: the core keeps wall-clock seconds
// since the epoch and no time zone of its own.
std::pair<std::string, std::string> date_and_time(double created_at) {
  using namespace std::chrono;
  if (!std::isfinite(created_at) || created_at < 0 || created_at > 253402300799.0) created_at = 0;
  const sys_seconds at{seconds(static_cast<long long>(created_at))};
  const sys_days day = floor<days>(at);
  const year_month_day ymd{day};
  const hh_mm_ss<seconds> clock{at - day};
  char date[32];
  std::snprintf(
      date, sizeof date, "%s/%s/%04d", two_digits(static_cast<int>(unsigned(ymd.day()))).c_str(),
      two_digits(static_cast<int>(unsigned(ymd.month()))).c_str(), static_cast<int>(ymd.year()));
  return {date, two_digits(static_cast<int>(clock.hours().count())) + ":" +
                    two_digits(static_cast<int>(clock.minutes().count())) + ":" +
                    two_digits(static_cast<int>(clock.seconds().count()))};
}

// How long the log runs: the lap's time, or its last sample's when the lap has no time.
double duration_of(const LapData& lap, const TimeSeries& times) {
  if (std::isfinite(lap.lap_time_s) && lap.lap_time_s > 0) return lap.lap_time_s;
  return times.times_s.empty() ? 0.0 : times.times_s.back();
}

}  // namespace

MotecSession motec_session_for_lap(const LapData& lap, const MotecExportInfo& info) {
  const TimeSeries distance = series_of(lap, [](const Sample& s) { return s.distance_m; });
  if (distance.times_s.size() < 2)
    throw MotecFormatError(
        "A volta tem amostras de menos para exportar ao MoTeC (são precisas ao "
        "menos duas, em tempos diferentes).");
  const double duration_s = duration_of(lap, distance);
  // Duration above a day is not a lap; the check also keeps the count below any size limit.
  if (duration_s > 86400.0)
    throw MotecFormatError("A volta dura mais que um dia; não é possível exportá-la ao MoTeC.");
  const double rate = MOTEC_EXPORT_RATE_HZ;
  const auto count = static_cast<std::size_t>(std::floor(duration_s * rate)) + 1;

  MotecSession session;
  session.driver = info.driver;
  session.vehicle = lap.car;
  session.venue = lap.track;
  session.event = info.event;
  session.session = info.session;
  session.comment = info.comment;
  std::tie(session.date, session.time) = date_and_time(lap.created_at);

  const auto add = [&](std::string name, std::string short_name, std::string unit, int decimals,
                       std::vector<double> values) {
    session.channels.push_back(MotecChannel{std::move(name), std::move(short_name), std::move(unit),
                                            MOTEC_EXPORT_RATE_HZ, decimals, std::move(values)});
  };
  const auto channel = [&](const std::function<std::optional<double>(const Sample&)>& value,
                           bool step = false) {
    return resample(series_of(lap, value), count, rate, step);
  };

  std::vector<double> lap_time(count);
  for (std::size_t k = 0; k < count; ++k) lap_time[k] = static_cast<double>(k) / rate;
  add("Lap Time", "LapTm", "s", 3, std::move(lap_time));
  add("Lap Distance", "LapDist", "m", 1, resample(distance, count, rate, false));
  add("Ground Speed", "Speed", "km/h", 1, channel([](const Sample& s) { return s.speed_kmh; }));
  add("Throttle Pos", "Thr", "%", 1, channel([](const Sample& s) { return 100.0 * s.throttle; }));
  add("Brake Pos", "Brk", "%", 1, channel([](const Sample& s) { return 100.0 * s.brake; }));
  // The game gives the steering as a signed fraction of full lock, not as an angle.
  add("Steering Angle", "Steer", "%", 1,
      channel([](const Sample& s) { return 100.0 * s.steering; }));
  add("Gear", "Gear", "", 0,
      channel([](const Sample& s) { return static_cast<double>(s.gear); }, true));
  add("Engine RPM", "RPM", "rpm", 0, channel([](const Sample& s) { return s.rpm; }));

  const auto x = [](const Sample& s) -> std::optional<double> {
    return s.position ? std::optional(s.position->x_m) : std::nullopt;
  };
  const auto z = [](const Sample& s) -> std::optional<double> {
    return s.position ? std::optional(s.position->z_m) : std::nullopt;
  };
  if (series_of(lap, x).times_s.size() >= 2) {
    add("Car Pos X", "PosX", "m", 2, channel(x));
    add("Car Pos Z", "PosZ", "m", 2, channel(z));
  }
  return session;
}

MotecLapMarkers motec_markers_for_lap(const LapData& lap) {
  const TimeSeries times = series_of(lap, [](const Sample& s) { return s.distance_m; });
  const double duration_s = duration_of(lap, times);
  MotecLapMarkers markers;
  markers.beacon_times_s = {0.0, duration_s};
  markers.total_laps = 3;
  markers.fastest_lap = 2;
  markers.fastest_time_s = duration_s;
  return markers;
}

MotecFiles motec_files_for_lap(const LapData& lap, const MotecExportInfo& info) {
  return MotecFiles{write_ld(motec_session_for_lap(lap, info)),
                    write_ldx(motec_markers_for_lap(lap))};
}

}  // namespace pistaro
