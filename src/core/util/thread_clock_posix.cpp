// The thread's CPU clock on POSIX systems.
#include <ctime>

#include "core/util/probe.h"

namespace pistaro {

double thread_cpu_us() {
  timespec t{};
  if (clock_gettime(CLOCK_THREAD_CPUTIME_ID, &t) != 0) return 0.0;
  return static_cast<double>(t.tv_sec) * 1e6 + static_cast<double>(t.tv_nsec) / 1e3;
}

}  // namespace pistaro
