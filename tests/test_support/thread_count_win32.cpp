#include <windows.h>
// After windows.h, which it needs.
#include <tlhelp32.h>

#include "test_support/thread_count.h"

namespace pistaro::testing {

// A snapshot of the system's threads, of which this process's are counted. (Under Wine, /proc is
// Linux's view of the Wine process, not this program's threads.)
std::optional<std::size_t> thread_count() {
  const HANDLE snapshot = CreateToolhelp32Snapshot(TH32CS_SNAPTHREAD, 0);
  if (snapshot == INVALID_HANDLE_VALUE) return std::nullopt;
  const DWORD self = GetCurrentProcessId();
  std::size_t n = 0;
  THREADENTRY32 entry{};
  entry.dwSize = sizeof entry;
  for (BOOL more = Thread32First(snapshot, &entry); more; more = Thread32Next(snapshot, &entry)) {
    if (entry.th32OwnerProcessID == self) ++n;
    entry.dwSize = sizeof entry;
  }
  CloseHandle(snapshot);
  if (n == 0) return std::nullopt;
  return n;
}

}  // namespace pistaro::testing
