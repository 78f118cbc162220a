#pragma once

#include <filesystem>

namespace pistaro {

// What the application folder (app_root()) holds, named once: the lap library (data/) with its
// laps (data/laps/), its upload outbox (data/outbox/), the pilot file (data/pilot.json) and the
// running overlay's lock (data/overlay.lock), and beside it the reference laps (laps/).
class AppLayout {
 public:
  // The layout of an application folder.
  static AppLayout of_app(const std::filesystem::path& root) { return {root, root / "data"}; }
  // The layout around a lap library's root (the data/ folder, or a library of a test's own):
  // its parent is taken for the application folder.
  static AppLayout of_library(std::filesystem::path library) {
    // "data/" and "data" name the same root.
    while (!library.has_filename() && library.has_relative_path()) library = library.parent_path();
    std::filesystem::path root =
        library.has_parent_path() ? library.parent_path() : std::filesystem::path(".");
    return {std::move(root), std::move(library)};
  }

  const std::filesystem::path& root() const noexcept { return root_; }
  const std::filesystem::path& library() const noexcept { return library_; }
  std::filesystem::path library_laps() const { return library_ / "laps"; }
  std::filesystem::path outbox() const { return library_ / "outbox"; }
  std::filesystem::path pilot_file() const { return library_ / "pilot.json"; }
  std::filesystem::path pilot_registry() const { return library_ / "pilots.json"; }
  std::filesystem::path references() const { return root_ / "laps"; }
  // Held by the one overlay that records into this folder (FileLock adds its own ending).
  std::filesystem::path overlay_lock() const { return library_ / "overlay"; }

 private:
  AppLayout(std::filesystem::path root, std::filesystem::path library)
      : root_(std::move(root)), library_(std::move(library)) {}

  std::filesystem::path root_;
  std::filesystem::path library_;
};

}  // namespace pistaro
