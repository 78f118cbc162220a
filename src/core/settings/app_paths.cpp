#include "core/settings/app_paths.h"

#include <cstdlib>
#include <system_error>

namespace pistaro {

std::optional<std::filesystem::path> user_data_root(std::string_view xdg_data_home,
                                                    std::string_view home) {
  const std::filesystem::path xdg(xdg_data_home);
  if (!xdg_data_home.empty() && xdg.is_absolute()) return xdg / "pistaro";
  const std::filesystem::path home_path(home);
  if (!home.empty() && home_path.is_absolute()) {
    return home_path / ".local" / "share" / "pistaro";
  }
  return std::nullopt;
}

std::filesystem::path app_root() {
#if defined(PISTARO_INSTALLED)
  const char* xdg = std::getenv("XDG_DATA_HOME");
  const char* home = std::getenv("HOME");
  if (auto root = user_data_root(xdg != nullptr ? xdg : "", home != nullptr ? home : "")) {
    return *root;
  }
  std::error_code ec;
  return std::filesystem::current_path(ec);
#elif defined(PISTARO_PACKAGED)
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
