// POSIX shared-memory objects: the game's block reaches Linux as "/$pcars2$" (/dev/shm/$pcars2$),
// bridged out of Proton/Wine.
#include <fcntl.h>
#include <sys/mman.h>  // shm_open
#include <sys/stat.h>
#include <unistd.h>

#include <cerrno>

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

  // Nothing is mapped: anyone may shrink or truncate the object at any moment, and a mapping
  // read past its new end raises SIGBUS, which no size check made beforehand can rule out.
  // The block is read with pread() instead, which answers a shrink with a short count.
  std::optional<SharedMemoryMapping> attach(const std::string& name) noexcept override {
    const int fd = ::shm_open(object_name(name).c_str(), O_RDONLY | O_CLOEXEC, 0);
    if (fd < 0) return std::nullopt;
    struct stat st {};
    if (::fstat(fd, &st) != 0 || st.st_size < static_cast<off_t>(SHARED_MEMORY_SIZE)) {
      ::close(fd);
      return std::nullopt;
    }
    // The descriptor stays open: exists() compares it with whatever object holds the name now.
    return SharedMemoryMapping{nullptr, fd};
  }

  void detach(const SharedMemoryMapping& mapping) noexcept override {
    if (mapping.handle >= 0) ::close(static_cast<int>(mapping.handle));
  }

  bool copy(const SharedMemoryMapping& mapping, std::size_t offset, std::byte* out,
            std::size_t length) noexcept override {
    const int fd = static_cast<int>(mapping.handle);
    std::size_t done = 0;
    while (done < length) {
      const ssize_t n = ::pread(fd, out + done, length - done, static_cast<off_t>(offset + done));
      if (n < 0 && errno == EINTR) continue;
      if (n <= 0) return false;  // an error, or the end of a shrunk object
      done += static_cast<std::size_t>(n);
    }
    return true;
  }
};

}  // namespace

SharedMemoryPlatform& native_shared_memory_platform() {
  static PosixSharedMemoryPlatform platform;
  return platform;
}

}  // namespace pistaro
