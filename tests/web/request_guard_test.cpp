/*
 * Checks the answers expected from RequestGuard: which Host headers pass for a given bound address
 * and port 8787, which Origin headers pass against a Host, and which HTTP methods count as writes.
 */
#include "web/request_guard.h"

#include <gtest/gtest.h>

namespace pistaro::web {
namespace {

TEST(RequestGuard, HostHeaders) {
  struct Case {
    const char* bound;
    const char* host;
    bool allowed;
  };
  for (const Case& c : {
           // With a loopback bind, only loopback names with exactly port 8787 pass; a missing,
           // different or padded port, an empty or doubled name and a name that only begins with
           // localhost are refused.
           Case{"127.0.0.1", "127.0.0.1:8787", true},
           Case{"127.0.0.1", "localhost:8787", true},
           Case{"127.0.0.1", "[::1]:8787", true},
           Case{"127.0.0.1", "127.0.0.1:8788", false},
           Case{"127.0.0.1", "127.0.0.1", false},
           Case{"127.0.0.1", "evil.example:8787", false},
           Case{"127.0.0.1", "192.168.0.10:8787", false},
           Case{"127.0.0.1", "localhost.evil.example:8787", false},
           Case{"127.0.0.1", ":8787", false},
           Case{"127.0.0.1", "127.0.0.1:08787x", false},
           Case{"127.0.0.1", "a:b:8787", false},
           Case{"pistaro.lan", "pistaro.lan:8787", true},
           Case{"pistaro.lan", "PISTARO.LAN:8787", true},
           Case{"0.0.0.0", "192.168.0.10:8787", true},
           Case{"0.0.0.0", "[fe80::1]:8787", true},
           Case{"0.0.0.0", "rebound.example:8787", false},
           Case{"::", "10.0.0.2:8787", true},
       }) {
    // Labels each failing row with its bound address and Host, since all rows share one
    // expectation line.
    SCOPED_TRACE(std::string(c.bound) + " / " + c.host);
    EXPECT_EQ(RequestGuard(c.bound, 8787).host_allowed(c.host), c.allowed);
  }
}

TEST(RequestGuard, Origins) {
  // An empty Origin passes.
  EXPECT_TRUE(RequestGuard::origin_allowed("", "127.0.0.1:8787"));
  EXPECT_TRUE(RequestGuard::origin_allowed("http://127.0.0.1:8787", "127.0.0.1:8787"));
  EXPECT_TRUE(RequestGuard::origin_allowed("HTTP://LOCALHOST:8787", "localhost:8787"));
  EXPECT_FALSE(RequestGuard::origin_allowed("http://localhost:8787", "127.0.0.1:8787"));
  // Only the http scheme matches, and a trailing path such as "/" is refused below.
  EXPECT_FALSE(RequestGuard::origin_allowed("https://127.0.0.1:8787", "127.0.0.1:8787"));
  EXPECT_FALSE(RequestGuard::origin_allowed("null", "127.0.0.1:8787"));
  EXPECT_FALSE(RequestGuard::origin_allowed("http://127.0.0.1:8787/", "127.0.0.1:8787"));
}

TEST(RequestGuard, WriteMethods) {
  // OPTIONS is expected to count as a write together with the body-carrying methods.
  for (const char* m : {"POST", "PUT", "PATCH", "DELETE", "OPTIONS"}) {
    EXPECT_TRUE(RequestGuard::is_write_method(m)) << m;
  }
  EXPECT_FALSE(RequestGuard::is_write_method("GET"));
  EXPECT_FALSE(RequestGuard::is_write_method("HEAD"));
}

}  // namespace
}  // namespace pistaro::web
