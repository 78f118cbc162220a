#include "site/rate_limiter.h"

#include <algorithm>
#include <cmath>

namespace pistaro::site {

namespace {

// Past this many addresses, those whose buckets are full again are dropped: they are what a new
// bucket would be, so the map stays bounded by the addresses active within one refill.
constexpr std::size_t PRUNE_AT = 4096;

}  // namespace

RateLimiter::RateLimiter(double burst, std::chrono::milliseconds interval)
    : burst_(std::max(1.0, burst)), interval_(std::max(interval, std::chrono::milliseconds(1))) {}

double RateLimiter::refilled(const Bucket& bucket, Clock::time_point now) const {
  const double elapsed_ms = std::chrono::duration<double, std::milli>(now - bucket.updated).count();
  return std::min(
      burst_, bucket.tokens + std::max(0.0, elapsed_ms) / static_cast<double>(interval_.count()));
}

void RateLimiter::forget_full_buckets(Clock::time_point now) {
  std::erase_if(buckets_, [&](const auto& entry) { return refilled(entry.second, now) >= burst_; });
}

std::optional<std::chrono::milliseconds> RateLimiter::take(std::string_view address,
                                                           Clock::time_point now) {
  std::lock_guard lock(mutex_);
  if (buckets_.size() >= prune_at_) {
    forget_full_buckets(now);
    // Busy addresses that stay are not scanned again until the map has doubled: a scan per
    // request would make a crowd of addresses quadratic.
    prune_at_ = std::max(PRUNE_AT, 2 * buckets_.size());
  }
  auto [it, created] = buckets_.try_emplace(std::string(address), Bucket{burst_, now});
  Bucket& bucket = it->second;
  bucket.tokens = refilled(bucket, now);
  bucket.updated = now;
  if (bucket.tokens >= 1.0) {
    bucket.tokens -= 1.0;
    return std::nullopt;
  }
  const double wait_ms = (1.0 - bucket.tokens) * static_cast<double>(interval_.count());
  return std::chrono::milliseconds(static_cast<long long>(std::ceil(wait_ms)));
}

}  // namespace pistaro::site
