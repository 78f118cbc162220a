#pragma once

#include <filesystem>
#include <memory>
#include <optional>
#include <string>

#include "core/util/file_lock.h"

namespace pistaro {

// Makes the folders that the overlay writes its laps to (laps/, data/laps/ and the uploads'
// data/outbox/ under the application folder) and tries a write in each. Absent when all is well;
// otherwise one line in Portuguese that names the folder and says what to do, for a `laps` that is
// a file, a folder without write permission, or an install folder that only an administrator may
// change.
std::optional<std::string> prepare_lap_folders(const std::filesystem::path& app_root);
// The same for one folder.
std::optional<std::string> prepare_lap_folder(const std::filesystem::path& folder);

// The lock one overlay holds on its application folder for its whole run (data/overlay.lock):
// two overlays on one folder would store and send every lap twice. nullptr when another overlay
// holds it; throws std::system_error when the lock file cannot be made.
std::unique_ptr<FileLock> lock_overlay_folder(const std::filesystem::path& app_root);
// The line a second overlay on the same folder ends with.
std::string overlay_already_open_text(const std::filesystem::path& app_root);

}  // namespace pistaro
