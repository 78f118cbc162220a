#pragma once

#include <cstddef>
#include <cstdint>
#include <optional>
#include <string>

namespace pistaro::bridge {

// Windows' own names for the places the bridge works with.
std::wstring widen(const std::string& text);
// The Linux object /dev/shm/<name>, reached through Wine's Z: drive (the root of the Unix tree).
std::wstring mirror_path(const std::string& name);

// A read-only view of the game's block, opened only when it exists (never created).
class GameView {
 public:
  // Absent when the block is not there (the game is not running, or its option is off).
  static std::optional<GameView> open(const std::string& name);
  GameView(GameView&& other) noexcept;
  GameView& operator=(GameView&&) = delete;
  GameView(const GameView&) = delete;
  ~GameView();
  const std::byte* data() const { return view_; }

 private:
  GameView(void* mapping, const std::byte* view) : mapping_(mapping), view_(view) {}
  void* mapping_ = nullptr;
  const std::byte* view_ = nullptr;
};

// The mirror: a file of SHARED_MEMORY_SIZE bytes at `path`, mapped for writing. A file left
// there by an earlier run is replaced by a fresh one, so that Linux readers still holding the old
// one see a different object take the name.
class MirrorFile {
 public:
  // Absent on failure, with Windows' error number in `error`.
  static std::optional<MirrorFile> create(const std::wstring& path, unsigned long* error);
  MirrorFile(MirrorFile&& other) noexcept;
  MirrorFile& operator=(MirrorFile&&) = delete;
  MirrorFile(const MirrorFile&) = delete;
  // Unmaps and deletes the file: Linux programs then find no block, as when the game is gone.
  ~MirrorFile();
  std::byte* data() const { return view_; }

 private:
  MirrorFile(std::wstring path, void* file, void* mapping, std::byte* view)
      : path_(std::move(path)), file_(file), mapping_(mapping), view_(view) {}
  std::wstring path_;
  void* file_ = nullptr;
  void* mapping_ = nullptr;
  std::byte* view_ = nullptr;
};

// An existing file at `path` mapped read-only (the probe's view of the mirror).
class FileView {
 public:
  static std::optional<FileView> open(const std::wstring& path);
  FileView(FileView&& other) noexcept;
  FileView& operator=(FileView&&) = delete;
  FileView(const FileView&) = delete;
  ~FileView();
  const std::byte* data() const { return view_; }

 private:
  FileView(void* file, void* mapping, const std::byte* view)
      : file_(file), mapping_(mapping), view_(view) {}
  void* file_ = nullptr;
  void* mapping_ = nullptr;
  const std::byte* view_ = nullptr;
};

}  // namespace pistaro::bridge
