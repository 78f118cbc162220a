#pragma once

namespace pistaro {

// Where the car is in the game's world, in metres: x and z span the ground plane (the height, y,
// draws no map and is left out).
struct WorldPosition {
  double x_m = 0.0;
  double z_m = 0.0;

  bool operator==(const WorldPosition&) const = default;
};

}  // namespace pistaro
