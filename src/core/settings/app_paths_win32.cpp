/*
 * Finds the running executable's path on Windows, doubling the buffer until GetModuleFileNameW
 * fits, then resolving links where possible and keeping the raw path otherwise.
 */
#include <windows.h>

#include <string>
#include <system_error>

#include "core/settings/app_paths.h"

namespace pistaro {

std::filesystem::path executable_path() {
  std::wstring buffer(MAX_PATH, L'\0');
  for (;;) {
    DWORD n = GetModuleFileNameW(nullptr, buffer.data(), static_cast<DWORD>(buffer.size()));
    if (n == 0) return {};
    // A result equal to the buffer size means truncation; below it, n is the path's length.
    if (n < buffer.size()) {
      buffer.resize(n);
      break;
    }
    buffer.resize(buffer.size() * 2);  // truncated: the path is longer than the buffer
  }
  std::error_code ec;
  std::filesystem::path exe(buffer);
  std::filesystem::path resolved = std::filesystem::weakly_canonical(exe, ec);
  return ec ? exe : resolved;
}

}  // namespace pistaro
