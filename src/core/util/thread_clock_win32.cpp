// The thread's CPU clock on Windows: its kernel and user times, counted in 100 ns units.
#include "core/util/windows_api.h"

#include "core/util/probe.h"

namespace pistaro {

double thread_cpu_us() {
  FILETIME created{};
  FILETIME exited{};
  FILETIME kernel{};
  FILETIME user{};
  if (!::GetThreadTimes(::GetCurrentThread(), &created, &exited, &kernel, &user)) return 0.0;
  const auto ticks = [](const FILETIME& t) {
    return (static_cast<unsigned long long>(t.dwHighDateTime) << 32) | t.dwLowDateTime;
  };
  return static_cast<double>(ticks(kernel) + ticks(user)) / 10.0;
}

}  // namespace pistaro
