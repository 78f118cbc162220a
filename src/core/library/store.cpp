#include <filesystem>

#include "core/library/storage.h"
#include "core/settings/app_layout.h"
#include "core/util/atomic_file.h"
#include "core/util/file_lock.h"

namespace pistaro {
namespace fs = std::filesystem;

TelemetryStore::TelemetryStore(fs::path root)
    : TelemetryStore(AppLayout::of_library(std::move(root))) {}

TelemetryStore::TelemetryStore(const AppLayout& layout)
    : root_(layout.library()),
      pilots_path_(layout.pilot_registry()),
      laps_dir_(layout.library_laps()),
      reference_dir_(layout.references()) {
  fs::create_directories(root_);
  fs::create_directories(laps_dir_);
  if (!fs::exists(pilots_path_)) {
    // Looked at again under the lock: another process may have made it, and added pilots, since.
    const FileLock lock(pilots_path_);
    if (!fs::exists(pilots_path_)) write_file_atomic(pilots_path_, "[]");
  }
}

}  // namespace pistaro
