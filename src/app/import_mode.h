#pragma once

#include <filesystem>
#include <optional>
#include <ostream>
#include <string>

namespace pistaro {

struct ImportRequest {
  std::filesystem::path file;
  std::string track;  // empty: the file's own
  std::string car;    // empty: the file's own
  std::optional<int> lap_number = std::nullopt;
};

// Imports the file into the library of the application folder and prints the new lap's id and
// label; asks nothing. A file that cannot be read, or that names no track or car when none was
// given, is reported on `err` with status 1 and changes nothing.
int run_import_mode(const ImportRequest& request, const std::filesystem::path& app_root,
                    std::ostream& out, std::ostream& err);

}  // namespace pistaro
