#include "test_support/thread_count.h"

#include <filesystem>
#include <system_error>

namespace pistaro::testing {

// Linux lists them under /proc; other systems have no such folder.
std::optional<std::size_t> thread_count() {
  namespace fs = std::filesystem;
  std::error_code ec;
  std::size_t n = 0;
  for (fs::directory_iterator it("/proc/self/task", ec), end; !ec && it != end; it.increment(ec)) {
    ++n;
  }
  if (ec || n == 0) return std::nullopt;
  return n;
}

}  // namespace pistaro::testing
