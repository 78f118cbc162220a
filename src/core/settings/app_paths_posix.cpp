#include <system_error>

#include "core/settings/app_paths.h"

namespace pistaro {

std::filesystem::path executable_path() {
  // Linux names the executable, links already resolved, at /proc/self/exe.
  std::error_code ec;
  std::filesystem::path exe = std::filesystem::read_symlink("/proc/self/exe", ec);
  if (ec) return {};
  std::filesystem::path resolved = std::filesystem::weakly_canonical(exe, ec);
  return ec ? exe : resolved;
}

}  // namespace pistaro
