// Windows named file mappings, the game's own way of publishing the block.
#ifndef WIN32_LEAN_AND_MEAN
#define WIN32_LEAN_AND_MEAN
#endif
#ifndef NOMINMAX
#define NOMINMAX
#endif
#include <windows.h>

#include <string>

#include "core/telemetry/shared_memory_layout.h"
#include "core/telemetry/shared_memory_platform.h"

namespace pistaro {
namespace {

static_assert(FILE_MAP_READ == FILE_MAP_READ_ACCESS);

// Block names are ASCII in practice; anything else is widened byte by byte through UTF-8.
std::wstring wide_name(const std::string& name) {
  if (name.empty()) return {};
  const int length =
      ::MultiByteToWideChar(CP_UTF8, 0, name.data(), static_cast<int>(name.size()), nullptr, 0);
  if (length <= 0) return {};
  std::wstring wide(static_cast<std::size_t>(length), L'\0');
  ::MultiByteToWideChar(CP_UTF8, 0, name.data(), static_cast<int>(name.size()), wide.data(),
                        length);
  return wide;
}

class Win32SharedMemoryPlatform final : public SharedMemoryPlatform {
 public:
  bool exists(const std::string& name, const SharedMemoryMapping* held) noexcept override {
    // A held view keeps the mapping and its name alive, so OpenFileMappingW would succeed: skip
    // the two system calls on every read while attached.
    if (held != nullptr) return true;
    try {
      const std::wstring wide = wide_name(name);
      if (wide.empty()) return false;
      HANDLE handle = ::OpenFileMappingW(FILE_MAP_READ, FALSE, wide.c_str());
      if (handle == nullptr) return false;
      ::CloseHandle(handle);
      return true;
    } catch (...) {
      return false;
    }
  }

  // Opens the existing mapping only: CreateFileMappingW would make a zero-filled block under the
  // game's name if the game closed between the existence test and this call.
  std::optional<SharedMemoryMapping> attach(const std::string& name) noexcept override {
    try {
      const std::wstring wide = wide_name(name);
      if (wide.empty()) return std::nullopt;
      HANDLE handle = ::OpenFileMappingW(FILE_MAP_READ, FALSE, wide.c_str());
      if (handle == nullptr) return std::nullopt;
      void* view = ::MapViewOfFile(handle, FILE_MAP_READ, 0, 0, SHARED_MEMORY_SIZE);
      if (view == nullptr) {
        ::CloseHandle(handle);
        return std::nullopt;
      }
      // A section smaller than SHARED_MEMORY_SIZE fails MapViewOfFile above (access beyond the
      // section is refused), so the view always holds the whole record.
      return SharedMemoryMapping{static_cast<const std::byte*>(view),
                                 reinterpret_cast<std::intptr_t>(handle)};
    } catch (...) {
      return std::nullopt;
    }
  }

  void detach(const SharedMemoryMapping& mapping) noexcept override {
    if (mapping.view != nullptr) ::UnmapViewOfFile(mapping.view);
    if (mapping.handle != -1 && mapping.handle != 0) {
      ::CloseHandle(reinterpret_cast<HANDLE>(mapping.handle));
    }
  }
};

}  // namespace

SharedMemoryPlatform& native_shared_memory_platform() {
  static Win32SharedMemoryPlatform platform;
  return platform;
}

}  // namespace pistaro
