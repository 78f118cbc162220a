#include "core/analysis/corners.h"

#include <algorithm>
#include <cmath>
#include <cstddef>
#include <string>

#include "core/analysis/corner_detail.h"

namespace pistaro {
namespace {

using corner_detail::BRAKE_ON;
using corner_detail::crossing;
using corner_detail::slowest;

// Throttle below this is a lift.
constexpr double LIFT_BELOW = 0.35;
// Slowing zones closer than this are one zone (a driver who eases off and brakes again).
constexpr double MERGE_GAP_M = 40.0;
// A zone shorter than this, or one that takes less speed than MIN_DROP_KMH off the car before
// the slowest point, is a blip on a pedal, not a corner.
constexpr double MIN_ZONE_M = 3.0;
constexpr double MIN_DROP_KMH = 8.0;
// How far past the end of a zone the slowest point is looked for.
constexpr double APEX_SEARCH_M = 300.0;
// The exit lies as far after the apex as the entry before it, at least this far, never past
// the next corner's start.
constexpr double MIN_EXIT_M = 30.0;
// Slowest points of two laps closer than this are the same corner.
constexpr double APEX_MATCH_M = 50.0;

// Deceleration is read over this much track, so that sample noise does not look like a spin.
constexpr double INCIDENT_STEP_M = 5.0;
constexpr std::size_t MIN_INCIDENT_INTERVALS = 3;
// Steep stretches closer than this are one incident; its slowest point lies at most this far on.
constexpr double INCIDENT_MERGE_M = 20.0;
constexpr double INCIDENT_TAIL_M = 60.0;
// Speed an incident takes off at least; a spin takes at least half of it, or leaves the car
// below SPIN_KMH. A corner taken without braking never goes as slow as that.
constexpr double INCIDENT_DROP_KMH = 15.0;
constexpr double SPIN_KMH = 50.0;

// The most that lifting off the throttle can slow the car by: engine braking plus a drag that
// grows with the square of the speed (about 2.2 g at 250 km/h, 1 g at 100 km/h).
double coast_limit_ms2(double kmh) {
  const double r = kmh / 250.0;
  return 8.0 + 14.0 * r * r;
}

struct Zone {
  double start_m;
  double end_m;
};

// Stretches where `on(i)` holds, from the crossing into them to the last sample in them, merged
// when closer than MERGE_GAP_M and dropped when shorter than MIN_ZONE_M.
template <typename On>
std::vector<Zone> zones(const LapTrace& t, On on, const std::vector<double>& channel,
                        double level) {
  std::vector<Zone> raw;
  bool in_zone = false;
  for (std::size_t i = 0; i < t.size(); ++i) {
    const bool now = on(i);
    if (now && !in_zone) raw.push_back({crossing(t, channel, i, level), t.distance[i]});
    if (!now && in_zone) raw.back().end_m = crossing(t, channel, i, level);
    if (now) raw.back().end_m = t.distance[i];
    in_zone = now;
  }
  std::vector<Zone> merged;
  for (const Zone& z : raw) {
    if (!merged.empty() && z.start_m - merged.back().end_m < MERGE_GAP_M) {
      merged.back().end_m = std::max(merged.back().end_m, z.end_m);
    } else {
      merged.push_back(z);
    }
  }
  std::erase_if(merged, [](const Zone& z) { return z.end_m - z.start_m < MIN_ZONE_M; });
  return merged;
}

std::vector<Zone> brake_zones(const LapTrace& t) {
  return zones(
      t, [&](std::size_t i) { return t.brake[i] >= BRAKE_ON; }, t.brake, BRAKE_ON);
}

// Braking or lifting: the stretches where the driver slows the car.
std::vector<Zone> slowing_zones(const LapTrace& t) {
  return zones(
      t, [&](std::size_t i) { return t.brake[i] >= BRAKE_ON || t.throttle[i] < LIFT_BELOW; },
      t.throttle, LIFT_BELOW);
}

void set_exits(const LapTrace& t, std::vector<Corner>& corners) {
  for (std::size_t k = 0; k < corners.size(); ++k) {
    Corner& c = corners[k];
    const double limit = k + 1 < corners.size() ? corners[k + 1].start_m : t.last_m();
    c.end_m = std::min(c.apex_m + std::max(c.apex_m - c.start_m, MIN_EXIT_M), limit);
    c.end_m = std::max(c.end_m, c.apex_m);
    c.exit_speed_kmh = t.at(t.speed, c.end_m);
    c.name = "T" + std::to_string(k + 1);
  }
}

double median(std::vector<double> v) {
  std::sort(v.begin(), v.end());
  const std::size_t n = v.size();
  return n % 2 ? v[n / 2] : (v[n / 2 - 1] + v[n / 2]) / 2.0;
}

// Speed lost without braking faster than a lift could take it.
std::vector<Incident> steep_incidents(const LapTrace& t) {
  std::vector<Incident> out;
  if (!t.ready()) return out;
  // braked[i]: samples braking among the first i, so a stretch's braking is one subtraction.
  std::vector<std::size_t> braked(t.size() + 1, 0);
  for (std::size_t i = 0; i < t.size(); ++i) {
    braked[i + 1] = braked[i] + (t.brake[i] >= BRAKE_ON ? 1 : 0);
  }
  std::vector<Zone> steep;
  std::size_t k = 0;
  for (std::size_t i = 0; i < t.size(); ++i) {
    k = std::max(k, i + 1);
    while (k < t.size() && t.distance[k] < t.distance[i] + INCIDENT_STEP_M) ++k;
    if (k >= t.size()) break;
    // Samples this sparse (the demo's synthetic lap steps its speed from one to the next) show
    // a jump in the data, not how the car slowed: no spin can be told from them.
    if (k - i < MIN_INCIDENT_INTERVALS) continue;
    if (braked[k + 1] != braked[i]) continue;
    const double v0 = t.speed[i] / 3.6;
    const double v1 = t.speed[k] / 3.6;
    const double decel = (v0 * v0 - v1 * v1) / (2.0 * (t.distance[k] - t.distance[i]));
    if (!(decel > coast_limit_ms2(t.speed[i]))) continue;
    if (!steep.empty() && t.distance[i] - steep.back().end_m < INCIDENT_MERGE_M) {
      steep.back().end_m = t.distance[k];
    } else {
      steep.push_back({t.distance[i], t.distance[k]});
    }
  }
  for (const Zone& z : steep) {
    const std::optional<std::size_t> low = slowest(t, z.start_m, z.end_m + INCIDENT_TAIL_M);
    if (!low) continue;
    const double before = t.at(t.speed, z.start_m);
    const double min = t.speed[*low];
    if (before - min < INCIDENT_DROP_KMH) continue;
    const bool spin = min < 0.5 * before || min < SPIN_KMH;
    out.push_back(
        {spin ? IncidentKind::SPIN : IncidentKind::OFF, z.start_m, t.distance[*low], before, min});
  }
  return out;
}

struct Found {
  std::vector<Corner> corners;
  std::vector<Incident> incidents;
};

// The lap's corners and its incidents, each slowdown one or the other.
Found analyse(const LapTrace& t) {
  Found out;
  std::vector<Corner>& corners = out.corners;
  if (!t.ready()) return out;
  const std::vector<Zone> slowing = slowing_zones(t);
  const std::vector<Zone> braking = brake_zones(t);
  std::vector<Incident>& incidents = out.incidents;
  incidents = steep_incidents(t);
  std::vector<Incident> spins;
  for (std::size_t k = 0; k < slowing.size(); ++k) {
    const Zone& z = slowing[k];
    const double next_start = k + 1 < slowing.size() ? slowing[k + 1].start_m : t.last_m();
    const std::optional<std::size_t> apex =
        slowest(t, z.start_m, std::min(next_start, z.end_m + APEX_SEARCH_M));
    if (!apex) continue;
    const double apex_m = t.distance[*apex];
    Corner c;
    // The braking point: the first braking zone of the stretch that lies before its apex.
    for (const Zone& b : braking) {
      if (b.end_m >= z.start_m && b.start_m <= apex_m) {
        c.brake_m = b.start_m;
        break;
      }
    }
    c.start_m = c.brake_m.value_or(z.start_m);
    const double entry = t.at(t.speed, c.start_m);
    if (entry - t.speed[*apex] < MIN_DROP_KMH) continue;
    // A slowdown that began as an incident (before any braking) is no corner; nor is one
    // without the brake that ends slower than any corner taken without braking: a spin.
    const double braked_from = c.brake_m.value_or(apex_m);
    if (std::any_of(incidents.begin(), incidents.end(), [&](const Incident& x) {
          return x.start_m <= braked_from && x.end_m + INCIDENT_MERGE_M >= z.start_m;
        })) {
      continue;
    }
    if (!c.brake_m && t.speed[*apex] < SPIN_KMH) {
      if (entry - t.speed[*apex] >= INCIDENT_DROP_KMH) {
        spins.push_back({IncidentKind::SPIN, z.start_m, apex_m, entry, t.speed[*apex]});
      }
      continue;
    }
    c.apex_m = apex_m;
    c.entry_speed_kmh = entry;
    c.min_speed_kmh = t.speed[*apex];
    corners.push_back(c);
  }
  set_exits(t, corners);
  incidents.insert(incidents.end(), spins.begin(), spins.end());
  std::sort(incidents.begin(), incidents.end(),
            [](const Incident& x, const Incident& y) { return x.start_m < y.start_m; });
  return out;
}

}  // namespace

std::string_view incident_kind_value(IncidentKind kind) noexcept {
  return kind == IncidentKind::SPIN ? "spin" : "off";
}

std::string_view incident_label(IncidentKind kind) noexcept {
  return kind == IncidentKind::SPIN ? "rodada" : "incidente";
}

std::vector<Corner> find_corners(const LapTrace& lap) { return analyse(lap).corners; }

std::vector<Corner> find_corners(const LapData& lap) { return find_corners(LapTrace(lap)); }

std::vector<Incident> find_incidents(const LapTrace& lap) { return analyse(lap).incidents; }

std::vector<Corner> track_corners(const std::vector<const LapTrace*>& laps) {
  std::vector<Corner> all;
  for (const LapTrace* t : laps) {
    if (!t) continue;
    std::vector<Corner> own = find_corners(*t);
    all.insert(all.end(), own.begin(), own.end());
  }
  // A total order on the corners themselves, so the laps' order never changes the result.
  std::sort(all.begin(), all.end(), [](const Corner& x, const Corner& y) {
    if (x.apex_m != y.apex_m) return x.apex_m < y.apex_m;
    if (x.start_m != y.start_m) return x.start_m < y.start_m;
    return x.end_m < y.end_m;
  });
  std::vector<Corner> out;
  for (std::size_t i = 0; i < all.size();) {
    std::size_t j = i + 1;
    while (j < all.size() && all[j].apex_m - all[j - 1].apex_m <= APEX_MATCH_M) ++j;
    Corner c;
    c.start_m = all[i].start_m;
    c.end_m = all[i].end_m;
    std::vector<double> apexes;
    for (std::size_t m = i; m < j; ++m) {
      c.start_m = std::min(c.start_m, all[m].start_m);
      c.end_m = std::max(c.end_m, all[m].end_m);
      apexes.push_back(all[m].apex_m);
    }
    c.apex_m = std::max(median(std::move(apexes)), c.start_m);
    out.push_back(c);
    i = j;
  }
  for (std::size_t k = 0; k < out.size(); ++k) {
    Corner& c = out[k];
    if (k + 1 < out.size()) c.end_m = std::min(c.end_m, out[k + 1].start_m);
    c.end_m = std::max(c.end_m, c.apex_m);
    c.name = "T" + std::to_string(k + 1);
  }
  return out;
}

std::vector<Corner> corners_of_lap(const LapTrace& t, const std::vector<Corner>& track) {
  std::vector<Corner> out;
  if (!t.ready()) return out;
  const std::vector<Corner> own = find_corners(t);
  out.reserve(track.size());
  for (const Corner& tc : track) {
    Corner c = tc;
    c.brake_m.reset();
    if (const auto low = slowest(t, tc.start_m, tc.end_m)) {
      c.apex_m = t.distance[*low];
      c.min_speed_kmh = t.speed[*low];
    } else {
      c.min_speed_kmh = std::min(t.at(t.speed, tc.start_m), t.at(t.speed, tc.end_m));
    }
    c.entry_speed_kmh = t.at(t.speed, tc.start_m);
    c.exit_speed_kmh = t.at(t.speed, tc.end_m);
    // The lap's own corner whose slowest point lies in this one's stretch is the same corner.
    for (const Corner& oc : own) {
      if (oc.apex_m >= tc.start_m && oc.apex_m <= tc.end_m) {
        c.brake_m = oc.brake_m;
        break;
      }
    }
    out.push_back(std::move(c));
  }
  return out;
}

}  // namespace pistaro
