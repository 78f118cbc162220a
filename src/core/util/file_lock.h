#pragma once

#include <cstdint>
#include <filesystem>

namespace pistaro {

// An exclusive advisory lock between processes, held on a small lock file beside the file it
// guards (`<file>.lock`, created when missing and left in place). Construction waits until no
// other holder remains; destruction releases it. Every writer of the guarded file must take the
// same lock around its read-modify-write, so that no change made under the lock is lost.
// Throws std::system_error when the lock file cannot be opened or locked.
class FileLock {
 public:
  explicit FileLock(const std::filesystem::path& guarded_file);
  ~FileLock();
  FileLock(const FileLock&) = delete;
  FileLock& operator=(const FileLock&) = delete;

  static std::filesystem::path lock_path(const std::filesystem::path& guarded_file);

 private:
  std::intptr_t handle_;
};

}  // namespace pistaro
