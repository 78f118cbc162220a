#pragma once

#include <chrono>
#include <cstddef>
#include <mutex>
#include <optional>
#include <string>
#include <string_view>
#include <unordered_map>

namespace pistaro::site {

// A token bucket per address: `burst` requests at once, then one every `interval`. Safe from
// several threads.
class RateLimiter {
 public:
  using Clock = std::chrono::steady_clock;

  RateLimiter(double burst, std::chrono::milliseconds interval);

  // Takes a token for the address; when there is none, how long until the next one.
  std::optional<std::chrono::milliseconds> take(std::string_view address,
                                                Clock::time_point now = Clock::now());

 private:
  struct Bucket {
    double tokens = 0.0;
    Clock::time_point updated;
  };

  double refilled(const Bucket& bucket, Clock::time_point now) const;
  void forget_full_buckets(Clock::time_point now);

  double burst_;
  std::chrono::milliseconds interval_;
  std::mutex mutex_;
  std::unordered_map<std::string, Bucket> buckets_;
  std::size_t prune_at_ = 4096;
};

}  // namespace pistaro::site
