#include "core/util/probe.h"

#include <cstdio>
#include <utility>

namespace pistaro {

ProbeTimes::ProbeTimes(std::string probe_name, std::size_t expected_runs)
    : name(std::move(probe_name)) {
  // Reserved up front, so that a run is recorded without allocating.
  wall_us.reserve(expected_runs);
  cpu_us.reserve(expected_runs);
}

void ProbeTimes::clear() noexcept {
  wall_us.clear();
  cpu_us.clear();
}

ScopedProbe::ScopedProbe(ProbeTimes* times) noexcept : times_(times) {
  if (times_ == nullptr) return;
  cpu_start_ = thread_cpu_us();
  wall_start_ = std::chrono::steady_clock::now();
}

ScopedProbe::~ScopedProbe() {
  if (times_ == nullptr) return;
  const auto wall_end = std::chrono::steady_clock::now();
  const double cpu_end = thread_cpu_us();
  const std::chrono::duration<float, std::micro> wall = wall_end - wall_start_;
  try {
    times_->wall_us.push_back(wall.count());
    times_->cpu_us.push_back(static_cast<float>(cpu_end - cpu_start_));
  } catch (...) {
    // A run that cannot be kept is left out of the figures; the timed code goes on.
  }
}

namespace {

void append_line(std::string& out, const std::string& name, const char* suffix,
                 const std::vector<float>& times) {
  out += name;
  out += suffix;
  char number[32];
  for (float us : times) {
    std::snprintf(number, sizeof number, " %.1f", static_cast<double>(us));
    out += number;
  }
  out += '\n';
}

}  // namespace

std::string probe_lines(const ProbeTimes& times) {
  std::string out;
  append_line(out, times.name, "-us", times.wall_us);
  append_line(out, times.name, "-cpu-us", times.cpu_us);
  return out;
}

}  // namespace pistaro
