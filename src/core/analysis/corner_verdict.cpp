#include "core/analysis/corner_verdict.h"

#include <algorithm>
#include <charconv>
#include <cmath>
#include <cstddef>
#include <vector>

#include "core/analysis/corner_detail.h"
#include "core/analysis/corners.h"

namespace pistaro {
namespace {

using corner_detail::BRAKE_ON;

// Neither pedal: the throttle below this and the brake below BRAKE_ON.
constexpr double COAST_THROTTLE = 0.1;
// What each measure must differ by to count as a reason at all; their ratios to these make the
// measures comparable.
constexpr double BRAKE_UNIT_M = 5.0;
constexpr double COAST_UNIT_S = 0.1;
constexpr double MIN_UNIT_KMH = 3.0;
constexpr double THROTTLE_UNIT_M = 8.0;
constexpr double EXIT_UNIT_KMH = 3.0;
// A corner where the laps differ by less than this in time has nothing to explain.
constexpr double SAME_TIME_S = 0.005;

std::string whole(double v) { return std::to_string(std::lround(std::abs(v))); }

// Seconds with one decimal and a decimal comma.
std::string tenths(double v) {
  char text[32];
  const auto r = std::to_chars(text, text + sizeof text, std::abs(v), std::chars_format::fixed, 1);
  std::string out(text, r.ptr);
  std::replace(out.begin(), out.end(), '.', ',');
  return out;
}

struct Candidate {
  VerdictReason reason;
  double score;  // in units of the measure: at least 1 counts
  double figure;
};

// " · mínima 6 km/h menor": what braking elsewhere did at the corner's slowest point.
std::string minimum_after_braking(double min_diff_kmh) {
  if (std::lround(std::abs(min_diff_kmh)) == 0) return {};
  return " · mínima " + whole(min_diff_kmh) + " km/h " + (min_diff_kmh < 0.0 ? "menor" : "maior");
}

}  // namespace

CornerReading read_corner(const LapTrace& t, const Corner& c, std::optional<double> brake_m,
                          double coast_from_m) {
  CornerReading r;
  if (!t.ready()) return r;
  r.brake_m = brake_m;
  r.min_speed_kmh = corner_detail::min_speed(t, c.start_m, c.end_m);
  r.throttle_on_m = corner_detail::throttle_on(t, c.start_m, c.end_m);
  r.exit_speed_kmh = t.at(t.speed, c.end_m);
  const auto coasting = [&](std::size_t i) {
    return t.throttle[i] < COAST_THROTTLE && t.brake[i] < BRAKE_ON;
  };
  for (std::size_t i = t.locate(coast_from_m); i + 1 < t.size() && t.distance[i] < c.end_m; ++i) {
    if (t.distance[i] >= coast_from_m && coasting(i) && coasting(i + 1)) {
      r.coast_s += std::max(0.0, t.time[i + 1] - t.time[i]);
    }
  }
  return r;
}

std::string_view verdict_reason_value(VerdictReason reason) noexcept {
  switch (reason) {
    case VerdictReason::BRAKED_EARLIER:
      return "braked_earlier";
    case VerdictReason::BRAKED_LATER:
      return "braked_later";
    case VerdictReason::MORE_COASTING:
      return "more_coasting";
    case VerdictReason::LESS_COASTING:
      return "less_coasting";
    case VerdictReason::LOWER_MINIMUM:
      return "lower_minimum";
    case VerdictReason::HIGHER_MINIMUM:
      return "higher_minimum";
    case VerdictReason::LATER_THROTTLE:
      return "later_throttle";
    case VerdictReason::EARLIER_THROTTLE:
      return "earlier_throttle";
    case VerdictReason::LOWER_EXIT:
      return "lower_exit";
    case VerdictReason::HIGHER_EXIT:
      return "higher_exit";
  }
  return "";
}

std::optional<CornerVerdict> corner_verdict(const CornerReading& a, const CornerReading& b,
                                            double time_delta_s) {
  if (!(std::abs(time_delta_s) >= SAME_TIME_S)) return std::nullopt;
  const bool lost = time_delta_s > 0.0;
  const double min_diff = b.min_speed_kmh - a.min_speed_kmh;
  const double min_score = min_diff / MIN_UNIT_KMH;  // positive: b faster through the corner
  std::vector<Candidate> found;                      // in the corner's order
  if (a.brake_m && b.brake_m) {
    const double later = *b.brake_m - *a.brake_m;
    const double score = later / BRAKE_UNIT_M;
    if (later < 0.0 && lost) {
      found.push_back({VerdictReason::BRAKED_EARLIER, -score, -later});
    } else if (later > 0.0) {
      // Braking later gains, unless the corner's slowest point paid for it.
      const bool paid = min_score <= -1.0;
      if (paid && lost)
        found.push_back({VerdictReason::BRAKED_LATER, std::max(score, -min_score), later});
      if (!paid && !lost) found.push_back({VerdictReason::BRAKED_LATER, score, later});
    }
  }
  const double coast = b.coast_s - a.coast_s;
  found.push_back({coast > 0.0 ? VerdictReason::MORE_COASTING : VerdictReason::LESS_COASTING,
                   (lost ? coast : -coast) / COAST_UNIT_S, std::abs(coast)});
  found.push_back({min_diff < 0.0 ? VerdictReason::LOWER_MINIMUM : VerdictReason::HIGHER_MINIMUM,
                   lost ? -min_score : min_score, std::abs(min_diff)});
  if (a.throttle_on_m && b.throttle_on_m) {
    const double later = *b.throttle_on_m - *a.throttle_on_m;
    found.push_back({later > 0.0 ? VerdictReason::LATER_THROTTLE : VerdictReason::EARLIER_THROTTLE,
                     (lost ? later : -later) / THROTTLE_UNIT_M, std::abs(later)});
  }
  const double exit = b.exit_speed_kmh - a.exit_speed_kmh;
  found.push_back({exit < 0.0 ? VerdictReason::LOWER_EXIT : VerdictReason::HIGHER_EXIT,
                   (lost ? -exit : exit) / EXIT_UNIT_KMH, std::abs(exit)});

  // The first measure of the corner that stands out is the cause: what follows it (a lower exit
  // after a late throttle) is its consequence.
  const auto cause =
      std::find_if(found.begin(), found.end(), [](const Candidate& c) { return c.score >= 1.0; });
  if (cause == found.end()) return std::nullopt;
  CornerVerdict v;
  v.reason = cause->reason;
  v.figure = cause->figure;
  switch (v.reason) {
    case VerdictReason::BRAKED_EARLIER:
      v.text = "freou " + whole(v.figure) + " m antes" + minimum_after_braking(min_diff);
      break;
    case VerdictReason::BRAKED_LATER:
      v.text = "freou " + whole(v.figure) + " m depois" + minimum_after_braking(min_diff);
      break;
    case VerdictReason::MORE_COASTING:
      v.text = tenths(v.figure) + " s a mais sem pedal";
      break;
    case VerdictReason::LESS_COASTING:
      v.text = tenths(v.figure) + " s a menos sem pedal";
      break;
    case VerdictReason::LOWER_MINIMUM:
      v.text = "mínima " + whole(v.figure) + " km/h menor";
      break;
    case VerdictReason::HIGHER_MINIMUM:
      v.text = "mínima " + whole(v.figure) + " km/h maior";
      break;
    case VerdictReason::LATER_THROTTLE:
      v.text = "acelerou " + whole(v.figure) + " m depois";
      break;
    case VerdictReason::EARLIER_THROTTLE:
      v.text = "acelerou " + whole(v.figure) + " m antes";
      break;
    case VerdictReason::LOWER_EXIT:
      v.text = "saiu " + whole(v.figure) + " km/h mais lento";
      break;
    case VerdictReason::HIGHER_EXIT:
      v.text = "saiu " + whole(v.figure) + " km/h mais rápido";
      break;
  }
  return v;
}

}  // namespace pistaro
