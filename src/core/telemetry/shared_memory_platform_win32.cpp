// Windows named file mappings, the game's own way of publishing the block.
#include <string>

#include "core/telemetry/named_mapping_win32.h"
#include "core/telemetry/shared_memory_platform.h"

namespace pistaro {
namespace {

class Win32SharedMemoryPlatform final : public SharedMemoryPlatform {
 public:
  bool exists(const std::string& name, const SharedMemoryMapping* held) noexcept override {
    // A held view keeps the mapping and its name alive, so OpenFileMappingW would succeed: skip
    // the two system calls on every read while attached.
    if (held != nullptr) return true;
    return win32::named_mapping_exists(name);
  }

  std::optional<SharedMemoryMapping> attach(const std::string& name) noexcept override {
    const std::optional<win32::NamedMappingView> opened = win32::open_named_mapping(name);
    if (!opened) return std::nullopt;
    return SharedMemoryMapping{opened->view, reinterpret_cast<std::intptr_t>(opened->mapping)};
  }

  void detach(const SharedMemoryMapping& mapping) noexcept override {
    // -1 is "no handle" in the mapping; 0 never is one.
    void* handle = mapping.handle != -1 && mapping.handle != 0
                       ? reinterpret_cast<void*>(mapping.handle)
                       : nullptr;
    win32::close_named_mapping({handle, mapping.view});
  }
};

}  // namespace

SharedMemoryPlatform& native_shared_memory_platform() {
  static Win32SharedMemoryPlatform platform;
  return platform;
}

}  // namespace pistaro
