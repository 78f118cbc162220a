#include "core/app/app_paths.h"

#include <system_error>

namespace pistaro {

std::filesystem::path app_root() {
#ifdef PISTARO_PACKAGED
  std::filesystem::path exe = executable_path();
  if (!exe.empty()) return exe.parent_path();
  // Without a known executable path the working folder is the only writable guess left.
  std::error_code ec;
  return std::filesystem::current_path(ec);
#else
  // A development run keeps its data beside the sources, whatever the working folder.
  return std::filesystem::path(PISTARO_SOURCE_ROOT);
#endif
}

std::filesystem::path resource_root() { return app_root(); }

}  // namespace pistaro
