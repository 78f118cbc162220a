#pragma once

#include <chrono>
#include <cstddef>
#include <string>
#include <vector>

namespace pistaro {

// Microseconds of CPU time the calling thread has used: unlike the wall clock, it leaves out the
// time other programs on the machine had the core.
double thread_cpu_us();

// The wall and CPU times, in microseconds, of each run of one stretch of code.
struct ProbeTimes {
  std::string name;
  std::vector<float> wall_us;
  std::vector<float> cpu_us;

  explicit ProbeTimes(std::string probe_name, std::size_t expected_runs = 0);
  std::size_t runs() const noexcept { return wall_us.size(); }
  void clear() noexcept;
};

// Times the scope it lives in and adds the run to `times`. Given null it reads no clock, so a
// probe can stay in a hot path that is timed only on demand.
class ScopedProbe {
 public:
  explicit ScopedProbe(ProbeTimes* times) noexcept;
  ~ScopedProbe();
  ScopedProbe(const ScopedProbe&) = delete;
  ScopedProbe& operator=(const ScopedProbe&) = delete;

 private:
  ProbeTimes* times_;
  std::chrono::steady_clock::time_point wall_start_{};
  double cpu_start_ = 0.0;
};

// The runs as two lines, "<name>-us" and "<name>-cpu-us", each followed by the times with one
// decimal (the form scripts/demo-figures reads).
std::string probe_lines(const ProbeTimes& times);

}  // namespace pistaro
