// POSIX shared-memory objects: the game's block reaches Linux as "/$pcars2$" (/dev/shm/$pcars2$),
// bridged out of Proton/Wine.
#include <fcntl.h>
#include <sys/mman.h>  // shm_open, mmap
#include <sys/stat.h>
#include <unistd.h>

#include <atomic>
#include <csetjmp>
#include <csignal>
#include <cstring>

#include "core/telemetry/shared_memory_layout.h"
#include "core/telemetry/shared_memory_platform.h"

namespace pistaro {
namespace {

std::string object_name(const std::string& name) { return "/" + name; }

bool same_object(int a, int b) noexcept {
  struct stat sa {};
  struct stat sb {};
  if (::fstat(a, &sa) != 0 || ::fstat(b, &sb) != 0) return false;
  return sa.st_dev == sb.st_dev && sa.st_ino == sb.st_ino;
}

// The existence test for a block we map. Our mapping keeps the object alive after its name is
// removed, as a view does on Windows, so the held block counts as existing until a different
// object takes the name (the game restarted behind the bridge); the Windows name cannot change
// hands while a view is open, so only this layer needs the second case. Runs on every read, so
// the common case costs one fstat: an object that still has its link still owns the name.
bool still_named(const std::string& name, int held_fd) noexcept {
  struct stat st {};
  if (::fstat(held_fd, &st) != 0) return false;
  // Shrunk under us: let go of the mapping rather than fault on every read.
  if (st.st_size < static_cast<off_t>(SHARED_MEMORY_SIZE)) return false;
  if (st.st_nlink > 0) return true;
  const int fd = ::shm_open(object_name(name).c_str(), O_RDONLY, 0);
  if (fd < 0) return true;
  const bool same = same_object(fd, held_fd);
  ::close(fd);
  return same;
}

// ---- copies that survive a shrink -----------------------------------------------------------
//
// Anyone may truncate the object at any moment, and reading a mapping past the object's new end
// raises SIGBUS, which no size check made beforehand can rule out. A copy out of the mapping
// therefore runs under a guard: a SIGBUS raised while this thread copies ends the copy, which
// reports failure. Any other SIGBUS goes where it went before.

struct sigaction previous_bus_action;
thread_local sigjmp_buf* active_copy = nullptr;

void on_bus_error(int sig, siginfo_t* info, void* context) {
  if (sigjmp_buf* copy = active_copy) {
    active_copy = nullptr;
    siglongjmp(*copy, 1);
  }
  if ((previous_bus_action.sa_flags & SA_SIGINFO) != 0) {
    previous_bus_action.sa_sigaction(sig, info, context);
    return;
  }
  if (previous_bus_action.sa_handler != SIG_DFL && previous_bus_action.sa_handler != SIG_IGN) {
    previous_bus_action.sa_handler(sig);
    return;
  }
  // The default action: a fault raises the signal again when the access is retried on return; a
  // signal that someone sent is raised once more.
  struct sigaction fallback {};
  fallback.sa_handler = SIG_DFL;
  sigemptyset(&fallback.sa_mask);
  ::sigaction(SIGBUS, &fallback, nullptr);
  if (info == nullptr || info->si_code <= 0) ::raise(SIGBUS);
}

void guard_bus_errors() noexcept {
  static const bool installed = [] {
    struct sigaction action {};
    action.sa_sigaction = on_bus_error;
    // Not blocked while handled: the copy is left with siglongjmp, which then need not restore
    // the signal mask (a system call on every copy).
    action.sa_flags = SA_SIGINFO | SA_NODEFER;
    sigemptyset(&action.sa_mask);
    return ::sigaction(SIGBUS, &action, &previous_bus_action) == 0;
  }();
  (void)installed;
}

bool guarded_copy(std::byte* out, const std::byte* from, std::size_t length) noexcept {
  sigjmp_buf copy;
  if (sigsetjmp(copy, 0) != 0) return false;  // the block shrank under the copy
  active_copy = &copy;
  std::atomic_signal_fence(std::memory_order_seq_cst);
  std::memcpy(out, from, length);
  std::atomic_signal_fence(std::memory_order_seq_cst);
  active_copy = nullptr;
  return true;
}

class PosixSharedMemoryPlatform final : public SharedMemoryPlatform {
 public:
  bool exists(const std::string& name, const SharedMemoryMapping* held) noexcept override {
    if (held != nullptr) return still_named(name, static_cast<int>(held->handle));
    const int fd = ::shm_open(object_name(name).c_str(), O_RDONLY, 0);
    if (fd < 0) return false;
    ::close(fd);
    return true;
  }

  std::optional<SharedMemoryMapping> attach(const std::string& name) noexcept override {
    const int fd = ::shm_open(object_name(name).c_str(), O_RDONLY | O_CLOEXEC, 0);
    if (fd < 0) return std::nullopt;
    struct stat st {};
    void* view = MAP_FAILED;
    if (::fstat(fd, &st) == 0 && st.st_size >= static_cast<off_t>(SHARED_MEMORY_SIZE)) {
      view = ::mmap(nullptr, SHARED_MEMORY_SIZE, PROT_READ, MAP_SHARED, fd, 0);
    }
    if (view == MAP_FAILED) {
      ::close(fd);
      return std::nullopt;
    }
    guard_bus_errors();
    // The descriptor stays open: exists() compares it with whatever object holds the name now.
    return SharedMemoryMapping{static_cast<const std::byte*>(view), fd};
  }

  void detach(const SharedMemoryMapping& mapping) noexcept override {
    if (mapping.view != nullptr) {
      ::munmap(const_cast<std::byte*>(mapping.view), SHARED_MEMORY_SIZE);
    }
    if (mapping.handle >= 0) ::close(static_cast<int>(mapping.handle));
  }

  bool copy(const SharedMemoryMapping& mapping, std::size_t offset, std::byte* out,
            std::size_t length) noexcept override {
    if (mapping.view == nullptr) return false;
    return guarded_copy(out, mapping.view + offset, length);
  }
};

}  // namespace

SharedMemoryPlatform& native_shared_memory_platform() {
  static PosixSharedMemoryPlatform platform;
  return platform;
}

}  // namespace pistaro
