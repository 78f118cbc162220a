#pragma once

#include <cstdint>
#include <filesystem>
#include <memory>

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

  // The lock if no other holder has it now, else nullptr without waiting: for a lock held for a
  // whole run (one overlay per folder, one sender per outbox). Throws as the constructor does.
  static std::unique_ptr<FileLock> try_lock(const std::filesystem::path& guarded_file);

  static std::filesystem::path lock_path(const std::filesystem::path& guarded_file);

 private:
  struct Held {
    std::intptr_t handle;
  };
  explicit FileLock(Held held) : handle_(held.handle) {}

  std::intptr_t handle_;
};

}  // namespace pistaro
