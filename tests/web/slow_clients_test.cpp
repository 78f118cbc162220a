// Clients that drip their request headers or bodies a byte at a time, each piece well inside the
// server's read time-out, once held every worker of the panel: a normal request then waited for as
// long as they kept dripping, and so did a stop (Ctrl+C). Each connection now has a bounded time to
// send a whole request, and a stop ends the connections under way.
#include <gtest/gtest.h>

#include <atomic>
#include <cerrno>
#include <chrono>
#include <cstdint>
#include <memory>
#include <string>
#include <thread>
#include <vector>

#include "web/panel_harness.h"
#include "web/raw_socket.h"

namespace pistaro::testing {
namespace {

// How a slow client begins its request before it drips the rest a byte at a time.
std::string slow_start(const PanelHarness& panel, bool in_the_body) {
  if (!in_the_body) return "GET /api/laps HTTP/1.1\r\nHost: " + panel.host() + "\r\nX-Slow: ";
  return "POST /api/pilots HTTP/1.1\r\nHost: " + panel.host() + "\r\nOrigin: " + panel.origin() +
         "\r\nContent-Type: application/json\r\nContent-Length: 60000\r\n\r\n{\"name\":\"";
}

// Waits up to 5 s for the server to end the connection: true when it did (end of stream or reset).
bool ended_by_server(Socket s) {
  char buffer[512];
  set_receive_wait(s, 5);
  int n = 0;
  while ((n = static_cast<int>(::recv(s, buffer, sizeof buffer, 0))) > 0) {
  }
  // The end of the stream (0), or a reset; a time-out means it was left hanging.
  return n == 0 || was_reset();
}

class SlowClients : public ::testing::TestWithParam<bool> {};

TEST_P(SlowClients, DrippingCannotHoldThePanel) {
  PanelHarness panel;
  ASSERT_GT(panel.port(), 0);
  constexpr int SLOW = 24;  // far more than the server has workers
  std::vector<Socket> slow;
  for (int i = 0; i < SLOW; ++i) {
    const Socket s = connect_to(panel.port());
    ASSERT_NE(s, NO_SOCKET);
    ASSERT_TRUE(send_all(s, slow_start(panel, GetParam())));
    slow.push_back(s);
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
        if (!send_all(slow[i], "x")) {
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
  for (const Socket s : slow) {
    if (ended_by_server(s)) ++ended;
    close_socket(s);
  }
  EXPECT_EQ(ended, SLOW) << closed_by_server << " sends failed while dripping";
}

// A stop ends the connections under way at once, whatever their clients still send.
TEST_P(SlowClients, AStopDoesNotWaitForThem) {
  auto panel = std::make_unique<PanelHarness>();
  ASSERT_GT(panel->port(), 0);
  const Socket s = connect_to(panel->port());
  ASSERT_NE(s, NO_SOCKET);
  ASSERT_TRUE(send_all(s, slow_start(*panel, GetParam())));
  // Dripping for a minute, far beyond any deadline of the server, unless the server ends it.
  std::atomic<bool> dripping{true};
  std::thread dripper([&] {
    for (int i = 0; i < 600 && send_all(s, "x"); ++i) {
      std::this_thread::sleep_for(std::chrono::milliseconds(100));
    }
    dripping = false;
  });
  std::this_thread::sleep_for(std::chrono::milliseconds(300));  // its worker has it by now
  panel.reset();                                                // stops the panel and waits for it
  EXPECT_TRUE(dripping) << "the stop waited for the client to give up";
  dripper.join();
  close_socket(s);
}

INSTANTIATE_TEST_SUITE_P(HeadersOrBody, SlowClients, ::testing::Bool(),
                         [](const ::testing::TestParamInfo<bool>& info) {
                           return info.param ? "Body" : "Headers";
                         });

}  // namespace
}  // namespace pistaro::testing
