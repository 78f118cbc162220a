#pragma once

// pistaro-sim as the shell's tests run it: a child process publishing into a block of its own.
#include <signal.h>
#include <sys/wait.h>
#include <unistd.h>

#include <chrono>
#include <string>
#include <thread>
#include <vector>

#include "core/telemetry/shared_memory.h"

namespace pistaro::testing {

// A block name of this test process alone: never the game's, never another run's.
inline std::string unique_block_name(const char* suite, const char* tag) {
  return std::string("pistaro-") + suite + "-" + tag + "-" + std::to_string(::getpid());
}

// Starts pistaro-sim with `args`; the child's pid.
inline pid_t start_sim(std::vector<std::string> args) {
  args.insert(args.begin(), PISTARO_SIM_BINARY);
  std::vector<char*> argv;
  for (auto& a : args) argv.push_back(a.data());
  argv.push_back(nullptr);
  const pid_t pid = ::fork();
  if (pid == 0) {
    ::execv(argv[0], argv.data());
    ::_exit(127);
  }
  return pid;
}

// The exit status, or -1 for a process that did not exit normally.
inline int wait_exit(pid_t pid) {
  int status = 0;
  ::waitpid(pid, &status, 0);
  return WIFEXITED(status) ? WEXITSTATUS(status) : -1;
}

// The exit status, or -1 after killing a process that has not ended within the time.
inline int wait_exit_within(pid_t pid, std::chrono::milliseconds limit) {
  const auto deadline = std::chrono::steady_clock::now() + limit;
  int status = 0;
  while (::waitpid(pid, &status, WNOHANG) == 0) {
    if (std::chrono::steady_clock::now() > deadline) {
      ::kill(pid, SIGKILL);
      ::waitpid(pid, &status, 0);
      return -1;
    }
    std::this_thread::sleep_for(std::chrono::milliseconds(5));
  }
  return WIFEXITED(status) ? WEXITSTATUS(status) : -1;
}

// Whether the block appears within three seconds.
inline bool wait_for_block(const std::string& name) {
  for (int i = 0; i < 300 && !shared_memory_exists(name); ++i) {
    std::this_thread::sleep_for(std::chrono::milliseconds(10));
  }
  return shared_memory_exists(name);
}

}  // namespace pistaro::testing
