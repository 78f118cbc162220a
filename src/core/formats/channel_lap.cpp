/*
 * Turns another tool's per-sample channels into a recorded lap. lap_from_channels first rejects
 * input it cannot use: no speed, neither time nor distance, unequal lengths, non-finite values,
 * too few samples, or time or distance running back. It then fills in whichever of time or
 * distance is missing by integrating the speed, shifts both to start at 0, checks the lap time,
 * and copies each sample with clamped pedals, steering and gear. Samples closer together than the
 * recorder's spacing are dropped, and complete_imported_lap then computes the top speed and events
 * over the samples that are kept.
 */
#include "core/formats/channel_lap.h"

#include <algorithm>
#include <cmath>
#include <string_view>

#include "core/analysis/events.h"
#include "core/analysis/lap_rules.h"
#include "core/formats/import_error.h"
#include "core/util/text.h"

namespace pistaro {
namespace {

// The recorder takes no sample closer than this to the one before it.
constexpr double MIN_SPACING_M = 0.35;
// Distance that steps back by less than this is logger jitter, not a new lap.
constexpr double DISTANCE_JITTER_M = 1.0;
// Integrating time over a stretch driven slower than this would give a standing car endless time.
constexpr double SLOWEST_KMH = 1.0;

// A channel paired with the name shown in error messages; the pointer refers into the LapChannels
// being checked and is used only while that object lives.
struct Named {
  std::string_view name;
  const std::vector<double>* values;
};

// Reports the first NaN or infinite value with its 1-based sample number; an empty channel passes.
void check_finite(const Named& channel) {
  for (std::size_t i = 0; i < channel.values->size(); ++i) {
    if (!std::isfinite((*channel.values)[i])) {
      throw ImportError("O canal " + std::string(channel.name) +
                        " tem um valor que não é número (NaN ou infinito) na amostra " +
                        std::to_string(i + 1) + ".");
    }
  }
}

double clamp_unit(double value) { return std::clamp(value, 0.0, 1.0); }

}  // namespace

void complete_imported_lap(LapData& lap) {
  // Reset first, so a second call on a lap whose samples changed gives the new top speed rather
  // than keeping an older, higher one.
  lap.max_speed_kmh = 0.0;
  EventDetector detector;
  for (const Sample& s : lap.samples) {
    lap.max_speed_kmh = std::max(lap.max_speed_kmh, s.speed_kmh);
    // The detector receives the samples in distance order, one call each, which is how the
    // recorder feeds it, so imported events are found the same way as recorded ones.
    detector.update(s.distance_m, s.time_s, s.speed_kmh, s.throttle, s.brake);
  }
  lap.events = detector.events();
}

ChannelLap lap_from_channels(const LapChannels& channels) {
  const Named all[] = {{"tempo", &channels.time_s},         {"distância", &channels.distance_m},
                       {"velocidade", &channels.speed_kmh}, {"acelerador", &channels.throttle},
                       {"freio", &channels.brake},          {"volante", &channels.steering},
                       {"marcha", &channels.gear},          {"rotação", &channels.rpm}};
  if (channels.speed_kmh.empty()) throw ImportError("O arquivo não tem canal de velocidade.");
  if (channels.time_s.empty() && channels.distance_m.empty()) {
    throw ImportError("O arquivo não tem nem tempo nem distância: não há como montar a volta.");
  }
  const std::size_t count = channels.speed_kmh.size();
  for (const Named& channel : all) {
    // An empty channel counts as absent, not short: only a non-empty channel whose length differs
    // from speed's is an error.
    if (!channel.values->empty() && channel.values->size() != count) {
      throw ImportError("Os canais têm comprimentos diferentes: " + std::string(channel.name) +
                        " tem " + std::to_string(channel.values->size()) +
                        " amostras, velocidade tem " + std::to_string(count) + ".");
    }
    check_finite(channel);
  }
  // This is the raw count; it is checked again after close samples are dropped, which can only
  // lower it.
  if (count < MIN_IMPORT_SAMPLES) {
    throw ImportError("Amostras de menos para uma volta: " + std::to_string(count) +
                      " (o mínimo é " + std::to_string(MIN_IMPORT_SAMPLES) + ").");
  }

  ChannelLap out;
  std::vector<double> time = channels.time_s;
  std::vector<double> distance = channels.distance_m;
  // One pass checks both axes. Distance may dip by less than DISTANCE_JITTER_M without failing
  // (10.0 then 9.5 passes, 10.0 then 8.9 throws), and such a dip is later dropped as a too-short
  // step.
  for (std::size_t i = 1; i < count; ++i) {
    if (!time.empty() && time[i] < time[i - 1]) {
      throw ImportError("O tempo volta para trás na amostra " + std::to_string(i + 1) +
                        ": o arquivo não é uma volta só.");
    }
    if (!distance.empty() && distance[i] < distance[i - 1] - DISTANCE_JITTER_M) {
      throw ImportError("A distância volta para trás na amostra " + std::to_string(i + 1) +
                        ": o arquivo não é uma volta só.");
    }
  }
  const auto speed_ms = [&](std::size_t i) { return channels.speed_kmh[i] / 3.6; };
  if (distance.empty()) {
    out.distance_derived = true;
    distance.assign(count, 0.0);
    // Trapezoid rule on the speed, with negative speeds read as 0: 36 and 72 km/h (10 and 20 m/s)
    // over 0.5 s add 0.5 × 30 × 0.5 = 7.5 m.
    for (std::size_t i = 1; i < count; ++i) {
      distance[i] =
          distance[i - 1] + 0.5 * (std::max(speed_ms(i - 1), 0.0) + std::max(speed_ms(i), 0.0)) *
                                (time[i] - time[i - 1]);
    }
  } else if (time.empty()) {
    out.time_derived = true;
    time.assign(count, 0.0);
    for (std::size_t i = 1; i < count; ++i) {
      // The mean speed is floored at SLOWEST_KMH, so a stopped stretch gets a finite time: 2 m at
      // 0 km/h takes 2 / (1 / 3.6) = 7.2 s instead of dividing by zero.
      const double mean = std::max(0.5 * (speed_ms(i - 1) + speed_ms(i)), SLOWEST_KMH / 3.6);
      time[i] = time[i - 1] + std::max(distance[i] - distance[i - 1], 0.0) / mean;
    }
  }
  const double t0 = time.front();
  const double d0 = distance.front();
  // The lap time is taken between the first and last readings before any are dropped, so dropping
  // close samples never changes it.
  const double lap_time = time.back() - t0;
  if (!lap_time_in_bounds(lap_time)) {
    throw ImportError("A volta do arquivo dura " + format_minutes_seconds(std::max(lap_time, 0.0)) +
                      ": uma volta tem de 20 s a 10 min.");
  }

  LapData& lap = out.lap;
  lap.lap_time_s = round_lap_time(lap_time);
  lap.samples.reserve(count);
  for (std::size_t i = 0; i < count; ++i) {
    Sample s;
    // A small jitter below the first reading is clamped to 0 rather than going negative.
    s.distance_m = std::max(distance[i] - d0, 0.0);
    s.time_s = time[i] - t0;
    s.speed_kmh = channels.speed_kmh[i];
    if (!channels.throttle.empty()) s.throttle = clamp_unit(channels.throttle[i]);
    if (!channels.brake.empty()) s.brake = clamp_unit(channels.brake[i]);
    if (!channels.steering.empty()) s.steering = std::clamp(channels.steering[i], -1.0, 1.0);
    if (!channels.gear.empty())
      s.gear = static_cast<std::int64_t>(std::lround(std::clamp(channels.gear[i], -1.0, 20.0)));
    if (!channels.rpm.empty()) s.rpm = channels.rpm[i];
    if (!channels.x_m.empty() && !channels.z_m.empty())
      s.position = WorldPosition{channels.x_m[i], channels.z_m[i]};
    // A step shorter than the recorder takes (or jitter back) is dropped, as the recorder drops
    // it; the last reading replaces the sample before it, so that the lap keeps its end.
    if (!lap.samples.empty() && s.distance_m < lap.samples.back().distance_m + MIN_SPACING_M) {
      // A last reading that is too close overwrites the previous kept sample, never the first one,
      // so at least two remain. Its distance is raised to the replaced sample's if jitter put it
      // lower: a kept 1000.0 followed by a last 999.8 becomes one sample at 1000.0 with the last
      // reading's time and channels.
      if (i + 1 == count && lap.samples.size() > 1) {
        s.distance_m = std::max(s.distance_m, lap.samples.back().distance_m);
        lap.samples.back() = s;
      }
      continue;
    }
    lap.samples.push_back(s);
  }
  // Dropping close samples can leave too few even when the raw count passed: 200 readings spread
  // over 20 m keep at most about 58 at 0.35 m spacing.
  if (lap.samples.size() < MIN_IMPORT_SAMPLES) {
    throw ImportError(
        "A volta tem amostras de menos ao longo da pista: " + std::to_string(lap.samples.size()) +
        " (o mínimo é " + std::to_string(MIN_IMPORT_SAMPLES) + ").");
  }
  complete_imported_lap(lap);
  return out;
}

}  // namespace pistaro
