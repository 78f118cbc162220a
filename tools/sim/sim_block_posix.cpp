// POSIX: the object "/<name>" (/dev/shm/<name> on Linux), where the reader looks for the game.
#include <fcntl.h>
#include <sys/mman.h>
#include <sys/stat.h>
#include <unistd.h>

#include <cerrno>
#include <cstring>
#include <stdexcept>

#include "core/telemetry/shared_memory_layout.h"
#include "sim_block.h"

namespace pistaro::sim {

// shm_open needs a leading slash, so "$pcars2$" becomes "/$pcars2$". Mode 0644 lets other users'
// readers open the block read-only.
SimBlock::SimBlock(const std::string& name) : name_("/" + name) {
  // O_EXCL: never write into a block that someone else publishes.
  const int fd = ::shm_open(name_.c_str(), O_CREAT | O_EXCL | O_RDWR, 0644);
  if (fd < 0) {
    if (errno == EEXIST) {
      throw std::runtime_error("the block " + name_ +
                               " exists already (the game, another pistaro-sim, or one left "
                               "behind by a killed run: remove /dev/shm" +
                               name_ + ")");
    }
    throw std::runtime_error("shm_open " + name_ + ": " + std::strerror(errno));
  }
  // view starts as MAP_FAILED, so a failed ftruncate takes the same cleanup as a failed mmap.
  // errno is saved before close and shm_unlink can change it, and the object just created is
  // unlinked.
  void* view = MAP_FAILED;
  if (::ftruncate(fd, static_cast<off_t>(SHARED_MEMORY_SIZE)) == 0) {
    view = ::mmap(nullptr, SHARED_MEMORY_SIZE, PROT_READ | PROT_WRITE, MAP_SHARED, fd, 0);
  }
  if (view == MAP_FAILED) {
    const std::string reason = std::strerror(errno);
    ::close(fd);
    ::shm_unlink(name_.c_str());
    throw std::runtime_error("cannot map " + name_ + ": " + reason);
  }
  data_ = static_cast<std::byte*>(view);
  handle_ = fd;
}

// Unlinking removes the name, so readers see the block go. A process that is killed never runs
// this, which is why the EEXIST message points at /dev/shm.
SimBlock::~SimBlock() {
  ::munmap(data_, SHARED_MEMORY_SIZE);
  ::close(static_cast<int>(handle_));
  ::shm_unlink(name_.c_str());
}

}  // namespace pistaro::sim
