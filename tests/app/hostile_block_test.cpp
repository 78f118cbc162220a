// The game's block under attack: another process shrinks, regrows and re-creates it as fast as it
// can while the reader (the overlay's path) and the check mode read it. Reading the old extent
// of a shrunk mapping raised SIGBUS; a shrink may now only give a not-connected frame. Each
// reading side runs in a child process, so that a signal shows as that child's end.
#include <fcntl.h>
#include <signal.h>
#include <sys/mman.h>
#include <sys/wait.h>
#include <unistd.h>

#include <gtest/gtest.h>

#include <atomic>
#include <cstdint>
#include <functional>
#include <sstream>
#include <string>

#include "app/check_mode.h"
#include "core/telemetry/shared_memory.h"

namespace pistaro {
namespace {

// How a child ended: its exit status, or 128 + the signal that ended it.
int in_child(const std::function<int()>& body) {
  const pid_t pid = ::fork();
  if (pid == 0) ::_exit(body());
  int status = 0;
  if (pid < 0 || ::waitpid(pid, &status, 0) != pid) return -1;
  return WIFSIGNALED(status) ? 128 + WTERMSIG(status) : WEXITSTATUS(status);
}

// Creates (or re-creates) the object at full size with a filled version, as the game would.
void publish(const std::string& path) {
  const int fd = ::shm_open(path.c_str(), O_CREAT | O_RDWR, 0600);
  if (fd < 0) return;
  (void)::ftruncate(fd, static_cast<off_t>(SHARED_MEMORY_SIZE));
  const std::uint32_t version = SHARED_MEMORY_VERSION;
  (void)::pwrite(fd, &version, sizeof version, offsetof(SharedMemory, mVersion));
  static std::uint32_t sequence = 0;
  sequence += 2;
  (void)::pwrite(fd, &sequence, sizeof sequence, offsetof(SharedMemory, mSequenceNumber));
  ::close(fd);
}

[[noreturn]] void vandalise(const std::string& path) {
  for (unsigned i = 0;; ++i) {
    const int fd = ::shm_open(path.c_str(), O_RDWR, 0600);
    if (fd >= 0) {
      (void)::ftruncate(fd, static_cast<off_t>(i % 3 == 0 ? 0 : 4096));
      ::close(fd);
    }
    if (i % 50 == 0) ::shm_unlink(path.c_str());  // a restarted bridge makes a new object
    publish(path);
  }
}

TEST(HostileBlock, ShrunkAndRecreatedInALoopNeverRaisesASignal) {
  const std::string name = "pistaro-hostile-" + std::to_string(::getpid());
  const std::string path = "/" + name;
  publish(path);
  const pid_t vandal = ::fork();
  ASSERT_GE(vandal, 0);
  if (vandal == 0) vandalise(path);

  const struct {
    const char* what;
    std::function<int()> body;
  } sides[] = {
      {"reader",
       [&] {
         AMS2SharedMemoryReader reader(name);
         int connected = 0;
         for (int i = 0; i < 20000; ++i) connected += reader.read().connected ? 1 : 0;
         reader.close();
         // Some reads must have found the block whole, or the test proved nothing.
         return connected > 0 ? 0 : 3;
       }},
      {"check",
       [&] {
         int found = 0;
         for (int i = 0; i < 3000; ++i) {
           AMS2SharedMemoryReader reader(name);
           std::ostringstream out;
           // No waits between looks: the vandal moves the counter as fast as it can anyway.
           const int status = run_check_mode(reader, out, GameHost::WINDOWS, [](double) {});
           if (status != 0 && status != 1 && status != 3) return 2;
           // 0 and 3 both come from whole copies of the block (3: its counter did not move
           // between two of them); 1 from none.
           found += status == 0 || status == 3 ? 1 : 0;
         }
         return found > 0 ? 0 : 3;
       }},
  };
  for (const auto& side : sides) EXPECT_EQ(in_child(side.body), 0) << side.what;
  ::kill(vandal, SIGKILL);
  ::waitpid(vandal, nullptr, 0);
  ::shm_unlink(path.c_str());
}

}  // namespace
}  // namespace pistaro
