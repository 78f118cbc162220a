#include "app/browser.h"

#include <gtest/gtest.h>

#include <sys/wait.h>

#include <cerrno>
#include <chrono>
#include <cstdlib>
#include <fstream>
#include <sstream>
#include <thread>

#include "test_support/temp_dir.h"

namespace pistaro {
namespace {

TEST(Browser, OnlyHttpAddressesAreOpened) {
  for (const char* ok :
       {"https://pistaro.example/Koala", "http://127.0.0.1:8787/", "HTTPS://X.test"})
    EXPECT_TRUE(is_browser_url(ok)) << ok;
  for (const char* bad :
       {"file:///etc/passwd", "javascript:alert(1)", "ftp://x.test", "https://", "https:x",
        "mailto:a@b.test", "", "https://x.test/\nline", " https://x.test"})
    EXPECT_FALSE(is_browser_url(bad)) << bad;
  EXPECT_FALSE(open_in_browser("file:///etc/passwd"));
}

#ifndef _WIN32
// A stand-in xdg-open on PATH that writes its arguments to a file, one a line.
class FakeOpener : public ::testing::Test {
 protected:
  void SetUp() override {
    const auto script = dir_.path() / "xdg-open";
    std::ofstream(script) << "#!/bin/sh\nfor a in \"$@\"; do printf '%s\\n' \"$a\"; done > \""
                          << (dir_.path() / "args.tmp").string() << "\"\n/bin/mv \""
                          << (dir_.path() / "args.tmp").string() << "\" \""
                          << (dir_.path() / "args.txt").string() << "\"\n";
    std::filesystem::permissions(script, std::filesystem::perms::owner_all);
    setenv("PATH", dir_.path().c_str(), 1);
  }

  // What the opener was given, once it has run; empty after a few seconds without it.
  std::string opener_arguments() const {
    const auto file = dir_.path() / "args.txt";
    for (int i = 0; i < 500 && !std::filesystem::exists(file); ++i)
      std::this_thread::sleep_for(std::chrono::milliseconds(10));
    std::ifstream in(file);
    std::stringstream text;
    text << in.rdbuf();
    return text.str();
  }

  TempDir dir_;
};

TEST_F(FakeOpener, PassesTheAddressAsOneArgumentWithoutAShell) {
  const std::string url = "https://x.test/a b;touch $(echo pwned)'\"&";
  EXPECT_TRUE(open_in_browser(url));
  // The opener belongs to init, not to us: no child of ours is left, running or as a zombie.
  errno = 0;
  EXPECT_EQ(waitpid(-1, nullptr, WNOHANG), -1);
  EXPECT_EQ(errno, ECHILD);
  EXPECT_EQ(opener_arguments(), url + "\n");
  EXPECT_FALSE(std::filesystem::exists(dir_.path() / "pwned"));
}

TEST_F(FakeOpener, RefusedSchemeStartsNothing) {
  EXPECT_FALSE(open_in_browser("file:///etc/passwd"));
  std::this_thread::sleep_for(std::chrono::milliseconds(100));
  EXPECT_FALSE(std::filesystem::exists(dir_.path() / "args.txt"));
}

TEST(Browser, NoOpenerOnPathIsAFailureNotACrash) {
  TempDir empty;
  setenv("PATH", empty.path().c_str(), 1);
  EXPECT_FALSE(open_in_browser("https://x.test/"));
}
#endif

}  // namespace
}  // namespace pistaro
