/*
 * Runs run_panel end to end, on a std::async thread so the test can reach it over HTTP and stop it
 * with a signal. A port already bound, a name that cannot be resolved, a port out of range and a
 * laps folder that cannot be made must each return 1, print a line naming the cause and never call
 * the announce callback. A run that starts must answer requests, announce once, return 0 on
 * SIGTERM and leave the SIGTERM handler it found in place.
 */
#include <gtest/gtest.h>
#include <httplib.h>

#include <algorithm>
#include <atomic>
#include <chrono>
#include <csignal>
#include <filesystem>
#include <fstream>
#include <future>
#include <thread>

#include "test_support/temp_dir.h"
#include "web/panel_server.h"

namespace pistaro::web {
namespace {

// An empty handler whose address is checked after run_panel ends, to prove the earlier SIGTERM
// handler came back.
extern "C" void sentinel_handler(int) {}

TEST(RunPanel, BusyPortIsAClearFailure) {
  TempDir dir;
  WebPanel holder(dir.path() / "a");
  // holder keeps this port bound for the whole test, so run_panel's bind on it must fail.
  const int port = holder.bind_to_any_port("127.0.0.1");
  ASSERT_GT(port, 0);
  ::testing::internal::CaptureStderr();
  std::atomic<int> announced{0};
  auto second = std::async(std::launch::async, [&] {
    return run_panel(dir.path() / "b", "127.0.0.1", port, [&] { ++announced; });
  });
  if (second.wait_for(std::chrono::seconds(5)) != std::future_status::ready) {
    std::raise(SIGTERM);  // it wrongly serves the busy port: end it, then fail
  }
  EXPECT_EQ(second.get(), 1);
  EXPECT_EQ(announced, 0) << "an address that was never bound was announced";
  const std::string err = ::testing::internal::GetCapturedStderr();
  EXPECT_NE(err.find("Não foi possível abrir o painel web em 127.0.0.1:" + std::to_string(port)),
            std::string::npos)
      << err;

  ::testing::internal::CaptureStderr();
  // The .invalid domain never resolves, so the bind fails and the message must name host and port.
  EXPECT_EQ(run_panel(dir.path() / "b", "host.invalid", 8787), 1);
  EXPECT_NE(::testing::internal::GetCapturedStderr().find("host.invalid:8787"), std::string::npos);
  ::testing::internal::CaptureStderr();
  // 70000 is above the largest TCP port, 65535; the message is expected to mention the port
  // ("porta").
  EXPECT_EQ(run_panel(dir.path() / "b", "127.0.0.1", 70000), 1);
  EXPECT_NE(::testing::internal::GetCapturedStderr().find("porta"), std::string::npos);
}

TEST(RunPanel, ServesUntilSigtermThenRestoresTheHandlers) {
  TempDir dir;
  // Find a free port, then let run_panel take it.
  int port;
  {
    // The probe is destroyed at the end of the block, which frees the port it found for run_panel.
    WebPanel probe(dir.path() / "probe");
    port = probe.bind_to_any_port("127.0.0.1");
  }
  ASSERT_GT(port, 0);
  // std::signal returns the handler it replaces, put back at the end of the test.
  auto previous = std::signal(SIGTERM, sentinel_handler);
  std::atomic<int> announced{0};
  auto result = std::async(std::launch::async, [&] {
    return run_panel(dir.path() / "data", "127.0.0.1", port, [&] { ++announced; });
  });
  httplib::Client client("127.0.0.1", port);
  bool up = false;
  // Up to 200 tries 10 ms apart, about 2 s plus request time, for the server to start answering
  // 200.
  for (int i = 0; i < 200 && !up; ++i) {
    auto r = client.Get("/api/laps");
    up = r && r->status == 200;
    if (!up) std::this_thread::sleep_for(std::chrono::milliseconds(10));
  }
  ASSERT_TRUE(up);
  // By the time the server answers, the announce callback must have run exactly once.
  EXPECT_EQ(announced, 1);
  // The signal goes to this process; run_panel must catch it and return 0 rather than let the
  // process end.
  std::raise(SIGTERM);
  ASSERT_EQ(result.wait_for(std::chrono::seconds(5)), std::future_status::ready);
  EXPECT_EQ(result.get(), 0);
  // Restoring the previous handler returns the one in place, which must be the sentinel again.
  EXPECT_EQ(std::signal(SIGTERM, previous), &sentinel_handler);
  // Once run_panel has returned nothing listens on the port, so the request yields no response.
  EXPECT_FALSE(client.Get("/api/laps"));
}

// A library whose laps folder cannot be made: one clear line, status 1, nothing served.
TEST(RunPanel, LapsFolderThatCannotBeMadeIsAClearFailure) {
  TempDir dir;
  std::filesystem::create_directories(dir.path() / "data");
  // A plain file named laps stands where the laps folder must be made.
  std::ofstream(dir.path() / "data" / "laps") << "a file in the way";
  std::atomic<int> announced{0};
  ::testing::internal::CaptureStderr();
  EXPECT_EQ(run_panel(dir.path() / "data", "127.0.0.1", 1, [&] { ++announced; }), 1);
  const std::string err = ::testing::internal::GetCapturedStderr();
  // rfind with position 0 only matches at the start, so the output must begin with this sentence.
  EXPECT_EQ(err.rfind("Não foi possível criar ou gravar a pasta de voltas ", 0), 0u) << err;
  EXPECT_NE(err.find((dir.path() / "data" / "laps").string()), std::string::npos) << err;
  // Exactly one newline: the failure is reported in a single line.
  EXPECT_EQ(std::count(err.begin(), err.end(), '\n'), 1) << err;
  EXPECT_EQ(announced, 0);
}

}  // namespace
}  // namespace pistaro::web
