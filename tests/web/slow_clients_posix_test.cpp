// Clients that drip their request headers a byte at a time, each piece well inside the server's
// read time-out, once held every worker of the panel: a normal request then waited for as long as
// they kept dripping. Each connection now has a bounded time to send a whole request.
#include <arpa/inet.h>
#include <netinet/in.h>
#include <sys/socket.h>
#include <unistd.h>

#include <gtest/gtest.h>

#include <atomic>
#include <cerrno>
#include <chrono>
#include <string>
#include <thread>
#include <vector>

#include "web/panel_harness.h"

namespace pistaro::testing {
namespace {

int connect_to(int port) {
  const int fd = ::socket(AF_INET, SOCK_STREAM, 0);
  sockaddr_in address{};
  address.sin_family = AF_INET;
  address.sin_port = htons(static_cast<std::uint16_t>(port));
  address.sin_addr.s_addr = htonl(INADDR_LOOPBACK);
  if (fd >= 0 && ::connect(fd, reinterpret_cast<sockaddr*>(&address), sizeof address) != 0) {
    ::close(fd);
    return -1;
  }
  return fd;
}

TEST(SlowClients, DrippingHeadersCannotHoldThePanel) {
  PanelHarness panel;
  ASSERT_GT(panel.port(), 0);
  constexpr int SLOW = 24;  // far more than the server has workers
  std::vector<int> slow;
  for (int i = 0; i < SLOW; ++i) {
    const int fd = connect_to(panel.port());
    ASSERT_GE(fd, 0);
    const std::string start = "GET /api/laps HTTP/1.1\r\nHost: " + panel.host() + "\r\nX-Slow: ";
    ASSERT_EQ(::send(fd, start.data(), start.size(), MSG_NOSIGNAL),
              static_cast<ssize_t>(start.size()));
    slow.push_back(fd);
  }
  // One byte per connection every 300 ms: never a whole request, never a pause long enough for
  // the server's read time-out.
  std::atomic<bool> stop{false};
  std::atomic<int> closed_by_server{0};
  std::thread dripper([&] {
    std::vector<bool> open(slow.size(), true);
    while (!stop) {
      for (std::size_t i = 0; i < slow.size(); ++i) {
        if (!open[i]) continue;
        if (::send(slow[i], "x", 1, MSG_NOSIGNAL) != 1) {
          open[i] = false;
          ++closed_by_server;
        }
      }
      std::this_thread::sleep_for(std::chrono::milliseconds(300));
    }
  });

  // A normal request still gets its answer (the harness's client waits at most 10 s for it).
  const auto reply = panel.send("GET", "/api/laps");
  EXPECT_EQ(reply.status, 200) << reply.body;
  EXPECT_EQ(panel.send("GET", "/").status, 200);

  stop = true;
  dripper.join();
  // The slow connections were ended by the server, not left to hang.
  int ended = 0;
  for (const int fd : slow) {
    char buffer[512];
    timeval wait{5, 0};
    ::setsockopt(fd, SOL_SOCKET, SO_RCVTIMEO, &wait, sizeof wait);
    ssize_t n = 0;
    while ((n = ::recv(fd, buffer, sizeof buffer, 0)) > 0) {
    }
    // The end of the stream (0), or a reset; a time-out (EAGAIN) means it was left hanging.
    if (n == 0 || errno == ECONNRESET || errno == EPIPE) ++ended;
    ::close(fd);
  }
  EXPECT_EQ(ended, SLOW) << closed_by_server << " sends failed while dripping";
}

}  // namespace
}  // namespace pistaro::testing
