/*
 * Gives a test its own empty folder under the system's temporary folder, deleted with everything
 * in it when the object is destroyed. Copying is disabled, so only one object ever removes a given
 * folder.
 */
#pragma once

#include <filesystem>
#include <random>
#include <string>
#include <system_error>

namespace pistaro {

// A fresh folder under the system's temporary folder, removed with everything in it.
class TempDir {
 public:
  TempDir() {
    std::random_device rd;
    for (;;) {
      path_ = std::filesystem::temp_directory_path() /
              ("pistaro-test-" + std::to_string(rd()) + std::to_string(rd()));
      // create_directory returns false when the name already exists, so a clash just draws two new
      // random numbers.
      if (std::filesystem::create_directory(path_)) break;
    }
  }
  ~TempDir() {
    std::error_code ignored;
    std::filesystem::permissions(path_, std::filesystem::perms::owner_all,
                                 std::filesystem::perm_options::add, ignored);
    std::filesystem::remove_all(path_, ignored);
  }
  TempDir(const TempDir&) = delete;
  TempDir& operator=(const TempDir&) = delete;

  const std::filesystem::path& path() const noexcept { return path_; }

 private:
  std::filesystem::path path_;
};

}  // namespace pistaro
