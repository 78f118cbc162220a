/*
 * Opens the game's named mapping read-only with OpenFileMappingW and maps its first
 * SHARED_MEMORY_SIZE bytes. The existence test only opens and closes a handle. Both functions
 * catch any exception, such as one from the UTF-16 conversion, and report absence instead.
 */
#include "core/telemetry/named_mapping_win32.h"

#include "core/telemetry/shared_memory_layout.h"
#include "core/util/utf16_win32.h"

namespace pistaro::win32 {

// The build fails unless FILE_MAP_READ_ACCESS equals the Windows flag used below.
static_assert(FILE_MAP_READ == FILE_MAP_READ_ACCESS);

bool named_mapping_exists(const std::string& name) noexcept {
  try {
    const std::wstring wide = utf8_to_utf16(name);
    // A name that converts to an empty wide string is reported as absent without calling the
    // system.
    if (wide.empty()) return false;
    HANDLE handle = ::OpenFileMappingW(FILE_MAP_READ, FALSE, wide.c_str());
    if (handle == nullptr) return false;
    ::CloseHandle(handle);
    return true;
  } catch (...) {
    return false;
  }
}

std::optional<NamedMappingView> open_named_mapping(const std::string& name) noexcept {
  try {
    const std::wstring wide = utf8_to_utf16(name);
    if (wide.empty()) return std::nullopt;
    HANDLE handle = ::OpenFileMappingW(FILE_MAP_READ, FALSE, wide.c_str());
    if (handle == nullptr) return std::nullopt;
    // Access beyond a smaller section is refused here, so a view always holds the whole record.
    const void* view = ::MapViewOfFile(handle, FILE_MAP_READ, 0, 0, SHARED_MEMORY_SIZE);
    if (view == nullptr) {
      ::CloseHandle(handle);
      return std::nullopt;
    }
    return NamedMappingView{handle, static_cast<const std::byte*>(view)};
  } catch (...) {
    return std::nullopt;
  }
}

void close_named_mapping(const NamedMappingView& opened) noexcept {
  if (opened.view != nullptr) ::UnmapViewOfFile(opened.view);
  if (opened.mapping != nullptr) ::CloseHandle(opened.mapping);
}

}  // namespace pistaro::win32
