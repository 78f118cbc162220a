// LockFileEx on the lock file: held by the handle, released when it is unlocked or closed, also
// when the process ends without closing it.
#include "core/util/windows_api.h"

#include <system_error>

#include "core/util/file_lock.h"

namespace pistaro {
namespace {

[[noreturn]] void fail(const char* what, const std::filesystem::path& path) {
  const DWORD error = ::GetLastError();
  const std::u8string name = path.u8string();
  throw std::system_error(static_cast<int>(error), std::system_category(),
                          std::string(what) + std::string(name.begin(), name.end()));
}

}  // namespace

std::filesystem::path FileLock::lock_path(const std::filesystem::path& guarded_file) {
  std::filesystem::path path = guarded_file;
  path += ".lock";
  return path;
}

namespace {

// The lock file's handle, holding one byte at offset 0 exclusively; null when `wait` is false
// and another holder has it.
HANDLE lock_file(const std::filesystem::path& path, bool wait) {
  HANDLE handle = ::CreateFileW(path.c_str(), GENERIC_READ | GENERIC_WRITE,
                                FILE_SHARE_READ | FILE_SHARE_WRITE | FILE_SHARE_DELETE, nullptr,
                                OPEN_ALWAYS, FILE_ATTRIBUTE_NORMAL, nullptr);
  if (handle == INVALID_HANDLE_VALUE) fail("cannot open the lock ", path);
  OVERLAPPED at{};
  const DWORD flags =
      wait ? LOCKFILE_EXCLUSIVE_LOCK : LOCKFILE_EXCLUSIVE_LOCK | LOCKFILE_FAIL_IMMEDIATELY;
  if (!::LockFileEx(handle, flags, 0, 1, 0, &at)) {
    const DWORD error = ::GetLastError();
    ::CloseHandle(handle);
    if (!wait && (error == ERROR_LOCK_VIOLATION || error == ERROR_IO_PENDING)) return nullptr;
    ::SetLastError(error);
    fail("cannot lock ", path);
  }
  return handle;
}

}  // namespace

FileLock::FileLock(const std::filesystem::path& guarded_file)
    : handle_(reinterpret_cast<std::intptr_t>(lock_file(lock_path(guarded_file), true))) {}

std::unique_ptr<FileLock> FileLock::try_lock(const std::filesystem::path& guarded_file) {
  HANDLE handle = lock_file(lock_path(guarded_file), false);
  if (handle == nullptr) return nullptr;
  return std::unique_ptr<FileLock>(new FileLock(Held{reinterpret_cast<std::intptr_t>(handle)}));
}

FileLock::~FileLock() {
  if (handle_ == 0) return;
  HANDLE handle = reinterpret_cast<HANDLE>(handle_);
  OVERLAPPED at{};
  ::UnlockFileEx(handle, 0, 1, 0, &at);
  ::CloseHandle(handle);
}

}  // namespace pistaro
