// POSIX shared-memory objects: the game's block reaches Linux as "/$pcars2$" (/dev/shm/$pcars2$),
// bridged out of Proton/Wine.
#include <fcntl.h>
#include <sys/mman.h>
#include <sys/stat.h>
#include <unistd.h>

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
  // Shrunk under us: reading the mapping past its new end would fault, so let go of it.
  if (st.st_size < static_cast<off_t>(SHARED_MEMORY_SIZE)) return false;
  if (st.st_nlink > 0) return true;
  const int fd = ::shm_open(object_name(name).c_str(), O_RDONLY, 0);
  if (fd < 0) return true;
  const bool same = same_object(fd, held_fd);
  ::close(fd);
  return same;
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
    const int fd = ::shm_open(object_name(name).c_str(), O_RDONLY, 0);
    if (fd < 0) return std::nullopt;
    struct stat st {};
    // Mapping past the end of a shorter object would fault (SIGBUS) on the first read.
    if (::fstat(fd, &st) != 0 || st.st_size < static_cast<off_t>(SHARED_MEMORY_SIZE)) {
      ::close(fd);
      return std::nullopt;
    }
    void* view = ::mmap(nullptr, SHARED_MEMORY_SIZE, PROT_READ, MAP_SHARED, fd, 0);
    if (view == MAP_FAILED) {
      ::close(fd);
      return std::nullopt;
    }
    // The descriptor stays open: exists() compares it with whatever object holds the name now.
    return SharedMemoryMapping{static_cast<const std::byte*>(view), fd};
  }

  void detach(const SharedMemoryMapping& mapping) noexcept override {
    if (mapping.view != nullptr) {
      ::munmap(const_cast<std::byte*>(mapping.view), SHARED_MEMORY_SIZE);
    }
    if (mapping.handle >= 0) ::close(static_cast<int>(mapping.handle));
  }
};

}  // namespace

SharedMemoryPlatform& native_shared_memory_platform() {
  static PosixSharedMemoryPlatform platform;
  return platform;
}

}  // namespace pistaro
