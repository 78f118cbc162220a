#pragma once

#include <filesystem>
#include <optional>
#include <string>

namespace pistaro {

// Makes the folders that the overlay writes its laps to (laps/ and data/laps/ under the
// application folder) and tries a write in each. Absent when all is well; otherwise one line in
// Portuguese that names the folder and says what to do, for a `laps` that is a file, a folder
// without write permission, or an install folder that only an administrator may change.
std::optional<std::string> prepare_lap_folders(const std::filesystem::path& app_root);
// The same for one folder.
std::optional<std::string> prepare_lap_folder(const std::filesystem::path& folder);

}  // namespace pistaro
