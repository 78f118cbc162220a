#include "core/formats/ld_lap.h"

#include <algorithm>
#include <cmath>
#include <vector>

#include "core/formats/import_error.h"
#include "core/formats/motec_channels.h"
#include "core/formats/motec_ld.h"

namespace pistaro {
namespace {

// A lap distance that starts again at the line is read, at a beacon between two ticks (or on the
// tick where it starts again), as the next lap's: the lap's ends are carried on from their own
// lap's two nearest samples instead.
void extend_at_ends(const std::vector<double>& t, std::vector<double>& d) {
  const std::size_t n = d.size();
  if (d[0] > d[1] && t[2] > t[1]) d[0] = d[1] - (d[2] - d[1]) * (t[1] - t[0]) / (t[2] - t[1]);
  if (d[n - 1] < d[n - 2] && t[n - 2] > t[n - 3]) {
    d[n - 1] = d[n - 2] + (d[n - 2] - d[n - 3]) * (t[n - 1] - t[n - 2]) / (t[n - 2] - t[n - 3]);
  }
}

// A log's channels may end a sample apart (each stops at its own last tick); more than this many
// seconds beyond that is a channel cut short.
constexpr double LENGTH_SLACK_S = 0.05;

// The value of a steady series at time t, linear between its samples, held at its ends.
double value_at(const MotecChannel& channel, double t) {
  const std::vector<double>& v = channel.values;
  const double x = t * channel.rate_hz;
  if (x <= 0.0) return v.front();
  const double last = static_cast<double>(v.size() - 1);
  if (x >= last) return v.back();
  const auto i = static_cast<std::size_t>(x);
  const double f = x - static_cast<double>(i);
  return v[i] + (v[i + 1] - v[i]) * f;
}

double duration_s(const MotecChannel& channel) {
  return static_cast<double>(channel.values.size()) / channel.rate_hz;
}

// The lap's span in the log: [start, end] in seconds.
struct Span {
  double start_s = 0.0;
  double end_s = 0.0;
  int number = 0;
};

Span choose_span(const std::vector<double>& beacons, double log_end_s,
                 std::optional<int> lap_number) {
  // Beacons split the log into laps: the out-lap up to the first, a lap between each two, the
  // in-lap after the last. Only the laps between two beacons are whole.
  std::vector<double> marks;
  for (const double b : beacons) {
    // A beacon at the very start leaves an empty out-lap, as the analysis counts it.
    if (std::isfinite(b) && b >= 0.0 && b < log_end_s && (marks.empty() || b > marks.back()))
      marks.push_back(b);
  }
  if (lap_number) {
    const int n = *lap_number;
    const int laps = static_cast<int>(marks.size()) + 1;
    if (n < 1 || n > laps) {
      throw ImportError("O arquivo não tem a volta " + std::to_string(n) + ": tem " +
                        std::to_string(laps) + (laps == 1 ? " volta." : " voltas."));
    }
    const double start = n == 1 ? 0.0 : marks[static_cast<std::size_t>(n - 2)];
    const double end = n == laps ? log_end_s : marks[static_cast<std::size_t>(n - 1)];
    return {start, end, marks.empty() ? 0 : n};
  }
  if (marks.empty()) return {0.0, log_end_s, 0};
  if (marks.size() == 1) {
    throw ImportError(
        "O arquivo tem um só marcador de volta: nenhuma volta completa (escolha a volta pelo "
        "número).");
  }
  Span best{marks[0], marks[1], 2};
  for (std::size_t i = 1; i + 1 < marks.size(); ++i) {
    if (marks[i + 1] - marks[i] < best.end_s - best.start_s)
      best = {marks[i], marks[i + 1], static_cast<int>(i) + 2};
  }
  return best;
}

}  // namespace

bool looks_like_ld(std::string_view bytes) {
  return bytes.size() >= 4 && bytes[0] == 0x40 && bytes[1] == 0 && bytes[2] == 0 && bytes[3] == 0;
}

LdLap read_ld_lap(std::string_view ld, std::optional<std::string_view> ldx,
                  std::optional<int> lap_number) {
  MotecSession session;
  MotecLapMarkers markers;
  try {
    session = read_ld(ld);
    if (ldx) markers = read_ldx(*ldx);
  } catch (const MotecFormatError& e) {
    throw ImportError(e.what());
  }

  // The lap's channels, each at its own steady rate.
  std::vector<const MotecChannel*> used;
  for (const MotecChannel& channel : session.channels) {
    if (!is_lap_channel(channel.name) || channel.values.empty()) continue;
    if (channel.rate_hz < 1 || channel.rate_hz > MOTEC_MAX_RATE_HZ) {
      throw ImportError("Taxa de amostragem absurda no canal \"" + channel.name +
                        "\": " + std::to_string(channel.rate_hz) + " Hz.");
    }
    used.push_back(&channel);
  }
  // The clock: the speed channel's ticks (the channel every lap needs).
  const MotecChannel* clock = nullptr;
  for (const MotecChannel* channel : used) {
    if (lap_channel_kind(channel->name) == LapChannelKind::speed &&
        (!clock || channel->rate_hz > clock->rate_hz))
      clock = channel;
  }
  if (!clock) throw ImportError("O arquivo não tem canal de velocidade.");
  const double log_end_s = duration_s(*clock);
  for (const MotecChannel* channel : used) {
    const double slack = 1.0 / channel->rate_hz + 1.0 / clock->rate_hz + LENGTH_SLACK_S;
    if (std::abs(duration_s(*channel) - log_end_s) > slack) {
      throw ImportError("Os canais têm comprimentos diferentes: \"" + channel->name + "\" cobre " +
                        std::to_string(duration_s(*channel)) + " s, a velocidade " +
                        std::to_string(log_end_s) + " s.");
    }
  }

  const Span span = choose_span(markers.beacon_times_s, log_end_s, lap_number);
  // The log's ticks within the lap, and the beacons themselves: the lap runs from one to the other.
  std::vector<double> times{span.start_s};
  for (std::size_t k = 0; k < clock->values.size(); ++k) {
    const double t = static_cast<double>(k) / clock->rate_hz;
    if (t > span.start_s && t < span.end_s) times.push_back(t);
  }
  times.push_back(span.end_s);
  // A lap that runs to the end of the log ends at its last tick; a beacon within the last tick's
  // period holds that tick's values.
  if (span.end_s >= log_end_s) {
    times.back() =
        std::max(static_cast<double>(clock->values.size() - 1) / clock->rate_hz, times.front());
  }

  std::vector<SourceChannel> resampled;
  resampled.push_back({"Time", "s", times});
  for (const MotecChannel* channel : used) {
    // The log's clock is its time; a time channel of the file's own would be a second one.
    if (lap_channel_kind(channel->name) == LapChannelKind::time) continue;
    SourceChannel out{channel->name, channel->unit, {}};
    out.values.reserve(times.size());
    for (const double t : times) out.values.push_back(value_at(*channel, t));
    // A lap distance that starts again at the line would be read, at a beacon between two ticks,
    // halfway between the lap's end and its start: the ends keep the side of their own lap.
    if (lap_channel_kind(channel->name) == LapChannelKind::distance && out.values.size() > 2) {
      extend_at_ends(times, out.values);
    }
    resampled.push_back(std::move(out));
  }

  LdLap lap;
  lap.lap = lap_from_channels(lap_channels_from(std::move(resampled)));
  lap.venue = session.venue;
  lap.vehicle = session.vehicle;
  lap.driver = session.driver;
  lap.lap_number = span.number;
  return lap;
}

}  // namespace pistaro
