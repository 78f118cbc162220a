#pragma once

#include <chrono>
#include <cstddef>
#include <filesystem>
#include <string>
#include <string_view>

namespace pistaro {

// Replaces the file at `path` with `content` as a whole: the bytes go to a temporary file in the
// same folder, are flushed to disk, and the temporary is renamed over `path`. A crash or a failed
// write leaves either the old file or the new one, never a torn one. The folder must exist.
// Throws std::system_error on failure, after removing the temporary.
void write_file_atomic(const std::filesystem::path& path, std::string_view content);

// Removes the temporary files that writes into `folder` left behind when the program ended
// between writing and renaming. Only those untouched for `age` are removed, so that a write
// under way in another process keeps its file. Returns how many were removed; never throws.
std::size_t remove_leftover_temp_files(const std::filesystem::path& folder,
                                       std::chrono::seconds age = std::chrono::minutes(1));

// Reads a whole file as bytes. Throws std::system_error when it cannot be opened or read, and
// without opening it when it is not a regular file (a folder, a FIFO, a device).
std::string read_whole_file(const std::filesystem::path& path);

namespace detail {
// Platform layer (atomic_file_posix.cpp / atomic_file_win32.cpp): write `content` to the new
// file `tmp` and flush it to disk, then move it over `dest`, replacing it.
void write_new_file_synced(const std::filesystem::path& tmp, std::string_view content);
void replace_file(const std::filesystem::path& tmp, const std::filesystem::path& dest);
}  // namespace detail

}  // namespace pistaro
