#pragma once

#include <cstdint>
#include <filesystem>
#include <memory>
#include <optional>
#include <string>
#include <vector>

#include "core/library/storage.h"

// Reading lap files for listings, shared by the store's operations. Private to the library: its
// .cpp files (and their tests) include it; everyone else lists through LapListing.
namespace pistaro::library_detail {

// The *.json files of a folder in the order the folder lists them.
std::vector<std::filesystem::path> json_files(const std::filesystem::path& dir);

// A lap file as a listing sees it: the modification time and size tell its versions apart.
struct DatedFile {
  std::filesystem::path path;
  std::filesystem::file_time_type mtime;
  std::uintmax_t size = 0;
};
// The same files with their times and sizes, newest modification time first; files with equal
// times keep the folder's order. A file gone meanwhile is left out.
std::vector<DatedFile> json_files_newest_first(const std::filesystem::path& dir);

// What a listing needs of one lap file.
struct ListedLap {
  LapSummary summary;
  // Whether the member is present as a JSON string (filters compare only strings).
  bool pilot_id_is_text = false;
  bool track_is_text = false;
  bool car_is_text = false;
};

// Summarises lap files one after another, reusing its buffers. Files that cannot be read, are
// not valid JSON or hold no JSON object give absent.
class LapScanner {
 public:
  LapScanner();
  ~LapScanner();
  LapScanner(const LapScanner&) = delete;
  LapScanner& operator=(const LapScanner&) = delete;

  std::optional<ListedLap> scan(const std::filesystem::path& path);
  // The same for text already in memory (the fast reader needs no padding from the caller).
  std::optional<ListedLap> scan_text(std::string_view text);
  // Whether the last scan was settled by the fast reader (the full reader was not needed).
  bool last_scan_was_fast() const noexcept { return last_fast_; }

 private:
  struct Impl;
  std::optional<ListedLap> summarise(std::size_t length);

  std::unique_ptr<Impl> impl_;
  bool last_fast_ = false;
};

// Scans many files, on a few threads when there are many; results in the order of `paths`.
std::vector<std::optional<ListedLap>> scan_all(const std::vector<std::filesystem::path>& paths);

}  // namespace pistaro::library_detail
