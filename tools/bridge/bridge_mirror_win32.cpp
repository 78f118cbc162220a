/*
 * Wraps the Windows handles the bridge needs. GameView holds a view of a named mapping opened
 * through win32::open_named_mapping; MirrorFile makes a fresh file of SHARED_MEMORY_SIZE bytes and
 * maps it for writing; FileView maps an existing file of at least that size for reading. Each type
 * receives its handles in a private constructor reached only from its static factory, moves by
 * taking the handles and leaving nulls behind, and releases them in its destructor.
 */
#include <utility>

#include "bridge_mirror.h"
#include "core/telemetry/named_mapping_win32.h"
#include "core/telemetry/shared_memory_layout.h"
#include "core/util/utf16_win32.h"

namespace pistaro::bridge {

// Converts the UTF-8 text to UTF-16 for the wide Windows calls.
std::wstring widen(const std::string& text) { return utf8_to_utf16(text); }

// For the name "x" the path is Z:\dev\shm\x.
std::wstring mirror_path(const std::string& name) { return L"Z:\\dev\\shm\\" + widen(name); }

std::optional<GameView> GameView::open(const std::string& name) {
  const std::optional<win32::NamedMappingView> opened = win32::open_named_mapping(name);
  if (!opened) return std::nullopt;
  // The handles of the opened view now belong to the GameView.
  return GameView(opened->mapping, opened->view);
}

GameView::GameView(GameView&& other) noexcept
    : mapping_(std::exchange(other.mapping_, nullptr)),
      view_(std::exchange(other.view_, nullptr)) {}

// Runs for moved-from objects too, passing their null fields to close_named_mapping.
GameView::~GameView() { win32::close_named_mapping({mapping_, view_}); }

// CREATE_NEW fails when a file already exists at the path, so the delete before it must remove any
// earlier mirror; on any failure the Windows error number is stored in error.
std::optional<MirrorFile> MirrorFile::create(const std::wstring& path, unsigned long* error) {
  ::DeleteFileW(path.c_str());  // a mirror left behind by a run that was killed
  // Shared for delete too, so that a later run can replace it even while this one holds it.
  HANDLE file = ::CreateFileW(path.c_str(), GENERIC_READ | GENERIC_WRITE,
                              FILE_SHARE_READ | FILE_SHARE_WRITE | FILE_SHARE_DELETE, nullptr,
                              CREATE_NEW, FILE_ATTRIBUTE_NORMAL, nullptr);
  if (file == INVALID_HANDLE_VALUE) {
    *error = ::GetLastError();
    return std::nullopt;
  }
  // The mapping's size grows the new, empty file to the whole record, zero-filled: version 0,
  // which readers take as "not filled yet" until the first snapshot lands.
  HANDLE mapping = ::CreateFileMappingW(file, nullptr, PAGE_READWRITE, 0,
                                        static_cast<DWORD>(SHARED_MEMORY_SIZE), nullptr);
  // The view is tried only when the mapping exists, so a null view covers both failures and
  // GetLastError holds the error of whichever call failed.
  void* view = mapping != nullptr
                   ? ::MapViewOfFile(mapping, FILE_MAP_WRITE, 0, 0, SHARED_MEMORY_SIZE)
                   : nullptr;
  if (view == nullptr) {
    *error = ::GetLastError();
    // The file just made is closed and deleted, so a failed create leaves no empty mirror for
    // Linux readers.
    if (mapping != nullptr) ::CloseHandle(mapping);
    ::CloseHandle(file);
    ::DeleteFileW(path.c_str());
    return std::nullopt;
  }
  return MirrorFile(path, file, mapping, static_cast<std::byte*>(view));
}

MirrorFile::MirrorFile(MirrorFile&& other) noexcept
    : path_(std::move(other.path_)),
      file_(std::exchange(other.file_, nullptr)),
      mapping_(std::exchange(other.mapping_, nullptr)),
      view_(std::exchange(other.view_, nullptr)) {}

// Unmaps, closes the mapping and then the file, and deletes the file only after its handles are
// closed.
MirrorFile::~MirrorFile() {
  if (file_ == nullptr) return;  // moved from
  ::UnmapViewOfFile(view_);
  ::CloseHandle(mapping_);
  ::CloseHandle(file_);
  ::DeleteFileW(path_.c_str());
}

// Sharing write and delete lets the bridge keep writing, and later remove, the mirror while this
// view is open.
std::optional<FileView> FileView::open(const std::wstring& path) {
  HANDLE file = ::CreateFileW(path.c_str(), GENERIC_READ,
                              FILE_SHARE_READ | FILE_SHARE_WRITE | FILE_SHARE_DELETE, nullptr,
                              OPEN_EXISTING, FILE_ATTRIBUTE_NORMAL, nullptr);
  if (file == INVALID_HANDLE_VALUE) return std::nullopt;
  LARGE_INTEGER size{};
  HANDLE mapping = nullptr;
  // A file shorter than SHARED_MEMORY_SIZE, or whose size cannot be read, gets no mapping and open
  // returns nothing; size 0 here maps the file's whole current length.
  if (::GetFileSizeEx(file, &size) && size.QuadPart >= static_cast<LONGLONG>(SHARED_MEMORY_SIZE)) {
    mapping = ::CreateFileMappingW(file, nullptr, PAGE_READONLY, 0, 0, nullptr);
  }
  const void* view = mapping != nullptr
                         ? ::MapViewOfFile(mapping, FILE_MAP_READ, 0, 0, SHARED_MEMORY_SIZE)
                         : nullptr;
  if (view == nullptr) {
    if (mapping != nullptr) ::CloseHandle(mapping);
    ::CloseHandle(file);
    return std::nullopt;
  }
  return FileView(file, mapping, static_cast<const std::byte*>(view));
}

FileView::FileView(FileView&& other) noexcept
    : file_(std::exchange(other.file_, nullptr)),
      mapping_(std::exchange(other.mapping_, nullptr)),
      view_(std::exchange(other.view_, nullptr)) {}

// Unlike MirrorFile it does not delete the file, which belongs to whoever made it.
FileView::~FileView() {
  if (file_ == nullptr) return;
  ::UnmapViewOfFile(view_);
  ::CloseHandle(mapping_);
  ::CloseHandle(file_);
}

}  // namespace pistaro::bridge
