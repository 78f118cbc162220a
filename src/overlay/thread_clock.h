#pragma once

#include <ctime>

namespace pistaro {

// Microseconds of CPU time the calling thread has used: unlike the wall clock, it leaves out the
// time other programs on the machine had the core.
inline double thread_cpu_us() {
  timespec t{};
  clock_gettime(CLOCK_THREAD_CPUTIME_ID, &t);
  return static_cast<double>(t.tv_sec) * 1e6 + static_cast<double>(t.tv_nsec) / 1e3;
}

}  // namespace pistaro
