#include <filesystem>

#include "core/library/storage.h"
#include "core/util/atomic_file.h"
#include "core/util/file_lock.h"

namespace pistaro {
namespace fs = std::filesystem;

namespace {

// "data/" and "data" name the same root; its parent must be the application folder either way.
fs::path without_trailing_separator(fs::path root) {
  while (!root.has_filename() && root.has_relative_path()) root = root.parent_path();
  return root;
}

}  // namespace

TelemetryStore::TelemetryStore(fs::path root)
    : root_(without_trailing_separator(std::move(root))),
      pilots_path_(root_ / "pilots.json"),
      laps_dir_(root_ / "laps"),
      legacy_laps_dir_((root_.has_parent_path() ? root_.parent_path() : fs::path(".")) / "laps") {
  fs::create_directories(root_);
  fs::create_directories(laps_dir_);
  if (!fs::exists(pilots_path_)) {
    // Looked at again under the lock: another process may have made it, and added pilots, since.
    const FileLock lock(pilots_path_);
    if (!fs::exists(pilots_path_)) write_file_atomic(pilots_path_, "[]");
  }
}

}  // namespace pistaro
