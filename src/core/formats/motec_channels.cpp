/*
 * Recognises lap channels by name and turns them into LapChannels in the units a Sample uses. Each
 * name is trimmed and lower-cased, then looked up in ALIASES, whose index serves as a rank: within
 * a kind, the lower rank wins. lap_channels_from keeps one channel per kind and converts only the
 * chosen ones with convert, which throws ImportError on a unit it does not know. It then moves
 * their values into the field indexed by the kind's enum value.
 */
#include "core/formats/motec_channels.h"

#include <algorithm>
#include <cmath>
#include <optional>

#include "core/formats/import_error.h"

namespace pistaro {
namespace {

using Kind = LapChannelKind;

struct Alias {
  Kind kind;
  std::string_view name;  // lower case
};

// In order of preference within each kind: the first alias a file has wins.
constexpr Alias ALIASES[] = {
    {Kind::time, "time"},
    {Kind::distance, "lap distance"},
    {Kind::distance, "distance"},
    {Kind::distance, "dist"},
    {Kind::speed, "ground speed"},
    {Kind::speed, "speed"},
    {Kind::speed, "vehicle speed"},
    {Kind::speed, "corr speed"},
    {Kind::speed, "gps speed"},
    {Kind::throttle, "throttle pos"},
    {Kind::throttle, "throttle"},
    {Kind::throttle, "throttle position"},
    {Kind::throttle, "throttle pedal"},
    {Kind::brake, "brake pos"},
    {Kind::brake, "brake"},
    {Kind::brake, "brake position"},
    {Kind::brake, "brake pedal"},
    {Kind::steering, "steering angle"},
    {Kind::steering, "steering"},
    {Kind::steering, "steered angle"},
    {Kind::steering, "steering wheel angle"},
    {Kind::gear, "gear"},
    {Kind::gear, "gear position"},
    {Kind::rpm, "engine rpm"},
    {Kind::rpm, "rpm"},
    {Kind::rpm, "engine speed"},
    {Kind::x, "car pos x"},
    {Kind::x, "pos x"},
    {Kind::z, "car pos z"},
    {Kind::z, "pos z"},
};

// Only ASCII letters are lowered and only spaces are trimmed. " Ground Speed " becomes "ground
// speed", and a name made only of spaces becomes empty and matches no alias.
std::string lower_ascii(std::string_view text) {
  std::string out(text);
  for (char& c : out) {
    if (c >= 'A' && c <= 'Z') c = static_cast<char>(c - 'A' + 'a');
  }
  // Blanks around a name or unit are the writer's padding.
  const auto first = out.find_first_not_of(' ');
  if (first == std::string::npos) return {};
  return out.substr(first, out.find_last_not_of(' ') - first + 1);
}

// Returns the alias's index in ALIASES, which gives both its kind and its rank: "Ground Speed"
// ranks 4 and "Speed" ranks 5.
std::optional<std::size_t> alias_rank(std::string_view name) {
  const std::string lower = lower_ascii(name);
  for (std::size_t i = 0; i < std::size(ALIASES); ++i) {
    if (ALIASES[i].name == lower) return i;
  }
  return std::nullopt;
}

[[noreturn]] void unknown_unit(const SourceChannel& channel) {
  throw ImportError("Unidade \"" + channel.unit + "\" do canal \"" + channel.name +
                    "\" desconhecida.");
}

void scale(std::vector<double>& values, double factor) {
  for (double& v : values) v *= factor;
}

// Angles have no common lock to divide by: the largest angle in the lap becomes full lock, so the
// trace keeps its shape.
void angle_to_fraction(std::vector<double>& values) {
  // Starts at zero and skips non-finite values, so a lap with no finite nonzero angle is left
  // unscaled. For example, -90, 45 and 180 deg become -0.5, 0.25 and 1.
  double largest = 0.0;
  for (const double v : values) {
    if (std::isfinite(v)) largest = std::max(largest, std::abs(v));
  }
  if (largest > 0.0) scale(values, 1.0 / largest);
}

void convert(Kind kind, SourceChannel& channel) {
  const std::string unit = lower_ascii(channel.unit);
  std::vector<double>& v = channel.values;
  // Each kind returns once its unit is handled, and an unmatched unit breaks out to unknown_unit.
  // An empty unit means the target unit for every kind.
  switch (kind) {
    case Kind::time:
      if (unit == "ms") return scale(v, 0.001);
      if (unit == "min") return scale(v, 60.0);
      if (unit.empty() || unit == "s" || unit == "sec") return;
      break;
    case Kind::distance:
      if (unit == "km") return scale(v, 1000.0);
      if (unit == "ft") return scale(v, 0.3048);
      if (unit == "mi" || unit == "mile") return scale(v, 1609.344);
      if (unit.empty() || unit == "m") return;
      break;
    case Kind::speed:
      // Speeds end in km/h: 10 m/s becomes 36, and 100 mph becomes about 160.9.
      if (unit == "m/s") return scale(v, 3.6);
      if (unit == "mph") return scale(v, 1.609344);
      if (unit.empty() || unit == "km/h" || unit == "kph" || unit == "kmh") return;
      break;
    case Kind::throttle:
    case Kind::brake:
      if (unit == "%") return scale(v, 0.01);
      if (unit.empty() || unit == "ratio") return;
      break;
    case Kind::steering:
      if (unit == "%") return scale(v, 0.01);
      // Degrees and radians both go through angle_to_fraction, which uses only ratios, so the
      // angle unit does not change the result.
      if (unit == "deg" || unit == "\u00b0" || unit == "rad") return angle_to_fraction(v);
      if (unit.empty() || unit == "ratio") return;
      break;
    case Kind::gear:
    case Kind::rpm:
      return;  // no units to speak of ("", "no", "rpm")
    case Kind::x:
    case Kind::z:
      if (unit.empty() || unit == "m") return;
      break;
  }
  unknown_unit(channel);
}

}  // namespace

std::optional<LapChannelKind> lap_channel_kind(std::string_view name) {
  const std::optional<std::size_t> rank = alias_rank(name);
  if (!rank) return std::nullopt;
  return ALIASES[*rank].kind;
}

LapChannels lap_channels_from(std::vector<SourceChannel> channels) {
  constexpr std::size_t KINDS = 10;
  std::optional<std::size_t> best[KINDS];
  std::optional<std::size_t> best_rank[KINDS];
  for (std::size_t i = 0; i < channels.size(); ++i) {
    const std::optional<std::size_t> rank = alias_rank(channels[i].name);
    if (!rank) continue;
    const auto k = static_cast<std::size_t>(ALIASES[*rank].kind);
    // Only a strictly lower rank replaces the current pick. A name that appears twice keeps its
    // first column, and column order never decides between different aliases.
    if (!best_rank[k] || *rank < *best_rank[k]) {
      best_rank[k] = rank;
      best[k] = i;
    }
  }
  LapChannels out;
  // This array must follow LapChannelKind's order, since k is both the enum value and the index
  // here; the assert only checks the count.
  std::vector<double>* targets[KINDS] = {
      &out.time_s,   &out.distance_m, &out.speed_kmh, &out.throttle, &out.brake,
      &out.steering, &out.gear,       &out.rpm,       &out.x_m,      &out.z_m};
  static_assert(static_cast<std::size_t>(Kind::z) + 1 == KINDS);
  for (std::size_t k = 0; k < KINDS; ++k) {
    if (!best[k]) continue;
    SourceChannel& channel = channels[*best[k]];
    // Only the chosen channels are converted, so an odd unit on an unused or lower-ranked channel
    // never throws. A kind with no channel leaves its field as LapChannels constructs it.
    convert(static_cast<Kind>(k), channel);
    *targets[k] = std::move(channel.values);
  }
  return out;
}

}  // namespace pistaro
