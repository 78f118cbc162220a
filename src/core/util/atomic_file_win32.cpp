/*
 * Windows back end of the atomic write. CREATE_NEW fails if the temporary already exists; the
 * content is written in chunks, flushed and closed, then MoveFileExW replaces the destination with
 * write-through. Failures throw system_error from GetLastError.
 */
#include <windows.h>

#include <system_error>

#include "core/util/atomic_file.h"

namespace pistaro::detail {
namespace {

[[noreturn]] void fail(const char* what, const std::filesystem::path& path) {
  throw std::system_error(static_cast<int>(::GetLastError()), std::system_category(),
                          std::string(what) + " " + path.string());
}

}  // namespace

void write_new_file_synced(const std::filesystem::path& tmp, std::string_view content) {
  HANDLE file = ::CreateFileW(tmp.wstring().c_str(), GENERIC_WRITE, 0, nullptr, CREATE_NEW,
                              FILE_ATTRIBUTE_NORMAL, nullptr);
  if (file == INVALID_HANDLE_VALUE) fail("cannot create", tmp);
  const char* p = content.data();
  std::size_t left = content.size();
  while (left > 0) {
    // WriteFile takes a 32-bit count, so large content goes in chunks of at most 2^30 bytes.
    const DWORD chunk = left > 0x40000000u ? 0x40000000u : static_cast<DWORD>(left);
    DWORD written = 0;
    if (!::WriteFile(file, p, chunk, &written, nullptr)) {
      // CloseHandle may overwrite the last error, so it is saved and restored for fail to report.
      const DWORD err = ::GetLastError();
      ::CloseHandle(file);
      ::SetLastError(err);
      fail("cannot write", tmp);
    }
    p += written;
    left -= written;
  }
  if (!::FlushFileBuffers(file)) {
    const DWORD err = ::GetLastError();
    ::CloseHandle(file);
    ::SetLastError(err);
    fail("cannot flush", tmp);
  }
  ::CloseHandle(file);
}

void replace_file(const std::filesystem::path& tmp, const std::filesystem::path& dest) {
  if (!::MoveFileExW(tmp.wstring().c_str(), dest.wstring().c_str(),
                     MOVEFILE_REPLACE_EXISTING | MOVEFILE_WRITE_THROUGH))
    fail("cannot replace", dest);
}

}  // namespace pistaro::detail
