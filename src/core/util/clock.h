#pragma once

#include <chrono>

namespace pistaro {

// Seconds since the Unix epoch, with fraction.
inline double wall_clock_now() {
  using namespace std::chrono;
  return duration<double>(system_clock::now().time_since_epoch()).count();
}

}  // namespace pistaro
