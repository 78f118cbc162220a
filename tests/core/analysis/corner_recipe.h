#pragma once

// Laps with corners where the test puts them: straights at top speed, and for each corner full
// braking over a stretch down to its minimum speed and full throttle back up to top speed over
// another, speed changing linearly with distance, so every difference between two laps lies
// where the recipe put it.

#include <algorithm>
#include <cmath>
#include <cstdint>
#include <string>
#include <utility>
#include <vector>

#include "core/analysis/lap_data.h"

namespace pistaro::testing {

struct RecipeCorner {
  double brake_at_m = 0.0;
  double min_kmh = 100.0;
  double brake_len_m = 100.0;
  double exit_len_m = 100.0;
  // false: the driver only lifts (the speed falls as much, the brake pedal stays up).
  bool braked = true;
  // Off both pedals for this far before braking, losing COAST_DROP_KMH on the way.
  double coast_before_m = 0.0;
  // Held at the minimum speed on a part-open throttle for this far before accelerating.
  double hold_m = 0.0;
};

inline constexpr double COAST_DROP_KMH = 10.0;
inline constexpr double HOLD_THROTTLE = 0.3;

// A spin on the straight: the speed collapses without the brake (the driver off both pedals),
// then the car is driven back up to top speed.
struct RecipeSpin {
  double at_m = 0.0;
  double min_kmh = 30.0;
  double drop_len_m = 60.0;
  double recover_len_m = 300.0;
  // From this far into the drop the driver stands on the brake to stop it; negative: never.
  double brake_after_m = -1.0;
};

struct CornerRecipe {
  std::string track = "Autódromo Receita";
  std::string car = "Fórmula Teste";
  double length_m = 4000.0;
  double top_kmh = 250.0;
  double step_m = 1.0;
  std::vector<RecipeCorner> corners = {
      {300.0, 80.0}, {900.0, 120.0}, {1500.0, 70.0}, {2300.0, 150.0}, {3100.0, 90.0}};
  // Stretches (start, length) where the brake is touched at half travel without slowing.
  std::vector<std::pair<double, double>> brake_blips = {};
  std::vector<RecipeSpin> spins = {};
  double created_at = 1'760'000'000.0;
};

inline LapData recipe_lap(const CornerRecipe& recipe) {
  LapData lap;
  lap.track = recipe.track;
  lap.car = recipe.car;
  lap.created_at = recipe.created_at;
  double time_s = 0.0;
  double previous_kmh = 0.0;
  const auto count = static_cast<int>(std::floor(recipe.length_m / recipe.step_m + 1e-9));
  for (int i = 0; i <= count; ++i) {
    const double d = std::min(i * recipe.step_m, recipe.length_m);
    double speed = recipe.top_kmh;
    bool braking = false;
    bool lifting = false;
    bool holding = false;
    for (const RecipeCorner& c : recipe.corners) {
      const double into = d - c.brake_at_m;
      const double entry_kmh = recipe.top_kmh - (c.coast_before_m > 0.0 ? COAST_DROP_KMH : 0.0);
      if (into >= -c.coast_before_m && into < 0.0) {
        speed = std::min(
            speed, recipe.top_kmh - COAST_DROP_KMH * (into + c.coast_before_m) / c.coast_before_m);
        lifting = true;
      } else if (into >= 0.0 && into < c.brake_len_m) {
        speed = std::min(speed, entry_kmh - (entry_kmh - c.min_kmh) * into / c.brake_len_m);
        (c.braked ? braking : lifting) = true;
      } else if (into >= c.brake_len_m && into < c.brake_len_m + c.hold_m) {
        speed = std::min(speed, c.min_kmh);
        holding = true;
      } else if (into >= c.brake_len_m + c.hold_m &&
                 into < c.brake_len_m + c.hold_m + c.exit_len_m) {
        speed = std::min(speed, c.min_kmh + (recipe.top_kmh - c.min_kmh) *
                                                (into - c.brake_len_m - c.hold_m) / c.exit_len_m);
      }
    }
    for (const RecipeSpin& x : recipe.spins) {
      const double into = d - x.at_m;
      if (into >= 0.0 && into < x.drop_len_m) {
        speed =
            std::min(speed, recipe.top_kmh - (recipe.top_kmh - x.min_kmh) * into / x.drop_len_m);
        lifting = true;
      } else if (into >= x.drop_len_m && into < x.drop_len_m + x.recover_len_m) {
        speed = std::min(speed, x.min_kmh + (recipe.top_kmh - x.min_kmh) * (into - x.drop_len_m) /
                                                x.recover_len_m);
      }
    }
    bool blip = false;
    for (const auto& [at, len] : recipe.brake_blips) blip = blip || (d >= at && d < at + len);
    if (i > 0) time_s += recipe.step_m * 0.5 * (3.6 / previous_kmh + 3.6 / speed);
    Sample s;
    s.distance_m = d;
    s.time_s = time_s;
    s.speed_kmh = speed;
    s.brake = braking ? 1.0 : blip ? 0.5 : 0.0;
    s.throttle = braking || lifting || blip ? 0.0 : holding ? HOLD_THROTTLE : 1.0;
    s.steering = speed < recipe.top_kmh ? 0.4 : 0.0;
    s.gear = std::clamp<std::int64_t>(static_cast<std::int64_t>(speed / 40.0) + 1, 1, 7);
    s.rpm = 5000.0 + speed * 10.0;
    lap.samples.push_back(s);
    lap.max_speed_kmh = std::max(lap.max_speed_kmh, speed);
    previous_kmh = speed;
  }
  lap.lap_time_s = time_s;
  return lap;
}

}  // namespace pistaro::testing
