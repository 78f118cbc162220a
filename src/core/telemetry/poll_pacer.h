#pragma once

#include <algorithm>
#include <cstdint>

namespace pistaro {

// When a poller of a block (the Proton bridge) should look next. Every wake-up costs tens of
// microseconds under Wine, so a fixed millisecond's poll would take several percent of a core:
// the pacer learns the writer's update interval, sleeps through most of it, polls every
// millisecond around the time the next update is due, and backs off while the writer is quiet
// (paused, loading). Times in milliseconds on any monotonic clock.
class PollPacer {
 public:
  void saw_update(double at_ms) {
    if (seen_) {
      // One long gap (a pause) must not teach it to sleep through a whole second of updates.
      const double interval = std::clamp(at_ms - last_update_ms_, 1.0, 100.0);
      interval_ms_ = 0.9 * interval_ms_ + 0.1 * interval;
    }
    seen_ = true;
    last_update_ms_ = at_ms;
  }

  std::uint32_t sleep_ms(double now_ms) const {
    if (!seen_) return QUIET_MAX_MS;
    const double since = now_ms - last_update_ms_;
    const double quiet = interval_ms_ - 1.5;  // just before the next update is due
    if (since < quiet) return static_cast<std::uint32_t>(std::max(1.0, quiet - since));
    if (since < 2.0 * interval_ms_) return 1;
    return static_cast<std::uint32_t>(std::clamp(since / 8.0, 2.0, double{QUIET_MAX_MS}));
  }

  double interval_ms() const { return interval_ms_; }

  static constexpr std::uint32_t QUIET_MAX_MS = 50;

 private:
  double interval_ms_ = 16.0;
  double last_update_ms_ = 0.0;
  bool seen_ = false;
};

}  // namespace pistaro
