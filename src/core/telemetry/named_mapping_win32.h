#pragma once

// Windows named file mappings as the game publishes its block, opened the one safe way: read-only
// and never created (CreateFileMappingW would make a zero-filled block under the game's name).
// Shared by the reader and the bridge.

#include <cstddef>
#include <optional>
#include <string>

namespace pistaro::win32 {

// The mapping's handle and a read-only view of its first SHARED_MEMORY_SIZE bytes.
struct NamedMappingView {
  void* mapping = nullptr;
  const std::byte* view = nullptr;
};

// Whether a mapping of this name can be opened for reading.
bool named_mapping_exists(const std::string& name) noexcept;
// Absent when there is no such mapping, when it is shorter than SHARED_MEMORY_SIZE (the view is
// refused), or on any other failure.
std::optional<NamedMappingView> open_named_mapping(const std::string& name) noexcept;
// Unmaps the view and closes the handle; either may be null.
void close_named_mapping(const NamedMappingView& opened) noexcept;

}  // namespace pistaro::win32
