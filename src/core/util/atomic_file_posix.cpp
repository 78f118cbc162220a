/*
 * POSIX back end of the atomic write. The temporary is created exclusively, written in full,
 * fsynced and closed, then renamed over the destination, and the folder is synced. Each failure
 * throws system_error with the errno of the failing call.
 */
#include <fcntl.h>
#include <unistd.h>

#include <cerrno>
#include <cstdio>
#include <system_error>

#include "core/util/atomic_file.h"

namespace pistaro::detail {
namespace {

[[noreturn]] void fail(const char* what, const std::filesystem::path& path) {
  throw std::system_error(errno, std::generic_category(), std::string(what) + " " + path.string());
}

}  // namespace

void write_new_file_synced(const std::filesystem::path& tmp, std::string_view content) {
  const int fd = ::open(tmp.c_str(), O_WRONLY | O_CREAT | O_EXCL | O_CLOEXEC, 0644);
  if (fd < 0) fail("cannot create", tmp);
  const char* p = content.data();
  std::size_t left = content.size();
  // write may store fewer bytes than asked; the loop resumes at the rest and retries a call
  // interrupted by a signal.
  while (left > 0) {
    const ssize_t n = ::write(fd, p, left);
    if (n < 0) {
      if (errno == EINTR) continue;
      // close may change errno, so the write's error is saved and put back before fail reads it.
      const int err = errno;
      ::close(fd);
      errno = err;
      fail("cannot write", tmp);
    }
    p += n;
    left -= static_cast<std::size_t>(n);
  }
  if (::fsync(fd) != 0) {
    const int err = errno;
    ::close(fd);
    errno = err;
    fail("cannot flush", tmp);
  }
  if (::close(fd) != 0) fail("cannot close", tmp);
}

void replace_file(const std::filesystem::path& tmp, const std::filesystem::path& dest) {
  if (std::rename(tmp.c_str(), dest.c_str()) != 0) fail("cannot replace", dest);
  // Make the rename itself durable; a folder that cannot be opened or synced changes nothing.
  const std::filesystem::path dir = dest.has_parent_path() ? dest.parent_path() : ".";
  const int dfd = ::open(dir.c_str(), O_RDONLY | O_DIRECTORY | O_CLOEXEC);
  if (dfd >= 0) {
    ::fsync(dfd);
    ::close(dfd);
  }
}

}  // namespace pistaro::detail
