#include "site/rate_limiter.h"

#include <gtest/gtest.h>

#include <chrono>
#include <string>

namespace pistaro::site {
namespace {

using std::chrono::milliseconds;

TEST(RateLimiter, LetsABurstThroughThenOneTokenPerInterval) {
  RateLimiter limiter(3, milliseconds(1000));
  const auto t0 = RateLimiter::Clock::time_point{} + std::chrono::hours(1);
  for (int i = 0; i < 3; ++i) EXPECT_FALSE(limiter.take("10.0.0.1", t0)) << i;
  const auto wait = limiter.take("10.0.0.1", t0);
  ASSERT_TRUE(wait);
  EXPECT_EQ(*wait, milliseconds(1000));
  // Part of a token back: the wait is what remains of it.
  const auto later = limiter.take("10.0.0.1", t0 + milliseconds(400));
  ASSERT_TRUE(later);
  EXPECT_EQ(*later, milliseconds(600));
  EXPECT_FALSE(limiter.take("10.0.0.1", t0 + milliseconds(1000)));
  EXPECT_TRUE(limiter.take("10.0.0.1", t0 + milliseconds(1000)));
}

TEST(RateLimiter, CountsEachAddressApartAndNeverBeyondTheBurst) {
  RateLimiter limiter(2, milliseconds(100));
  const auto t0 = RateLimiter::Clock::time_point{} + std::chrono::hours(1);
  EXPECT_FALSE(limiter.take("a", t0));
  EXPECT_FALSE(limiter.take("a", t0));
  EXPECT_TRUE(limiter.take("a", t0));
  EXPECT_FALSE(limiter.take("b", t0));
  // A long pause refills up to the burst, not beyond it.
  const auto t1 = t0 + std::chrono::hours(1);
  EXPECT_FALSE(limiter.take("a", t1));
  EXPECT_FALSE(limiter.take("a", t1));
  EXPECT_TRUE(limiter.take("a", t1));
}

TEST(RateLimiter, ForgettingIdleAddressesKeepsTheBusyOnesEmpty) {
  RateLimiter limiter(1, milliseconds(60000));
  const auto t0 = RateLimiter::Clock::time_point{} + std::chrono::hours(1);
  EXPECT_FALSE(limiter.take("busy", t0));
  // Enough other addresses to make the limiter prune: the busy one's empty bucket must survive.
  for (int i = 0; i < 5000; ++i) limiter.take("idle-" + std::to_string(i), t0 + milliseconds(1));
  EXPECT_TRUE(limiter.take("busy", t0 + milliseconds(2)));
}

}  // namespace
}  // namespace pistaro::site
