// flock(2) locks belong to the open file description, so two stores in one process exclude each
// other just as two processes do.
#include <fcntl.h>
#include <sys/file.h>
#include <unistd.h>

#include <cerrno>
#include <system_error>

#include "core/util/file_lock.h"

namespace pistaro {

std::filesystem::path FileLock::lock_path(const std::filesystem::path& guarded_file) {
  std::filesystem::path path = guarded_file;
  path += ".lock";
  return path;
}

namespace {

// The lock file's descriptor, locked; -1 when `wait` is false and another holder has it.
int lock_file(const std::filesystem::path& path, bool wait) {
  const int fd = ::open(path.c_str(), O_RDWR | O_CREAT | O_CLOEXEC, 0644);
  if (fd < 0) {
    throw std::system_error(errno, std::generic_category(),
                            "cannot open the lock " + path.string());
  }
  while (::flock(fd, wait ? LOCK_EX : LOCK_EX | LOCK_NB) != 0) {
    if (errno == EINTR) continue;
    const int error = errno;
    ::close(fd);
    if (!wait && error == EWOULDBLOCK) return -1;
    throw std::system_error(error, std::generic_category(), "cannot lock " + path.string());
  }
  return fd;
}

}  // namespace

FileLock::FileLock(const std::filesystem::path& guarded_file)
    : handle_(lock_file(lock_path(guarded_file), true)) {}

std::unique_ptr<FileLock> FileLock::try_lock(const std::filesystem::path& guarded_file) {
  const int fd = lock_file(lock_path(guarded_file), false);
  if (fd < 0) return nullptr;
  return std::unique_ptr<FileLock>(new FileLock(Held{fd}));
}

FileLock::~FileLock() {
  // Closing the descriptor releases the lock.
  if (handle_ >= 0) ::close(static_cast<int>(handle_));
}

}  // namespace pistaro
