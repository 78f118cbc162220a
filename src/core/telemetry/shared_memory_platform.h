#pragma once

#include <cstddef>
#include <cstdint>
#include <optional>
#include <string>

namespace pistaro {

// A read-only view of the first SHARED_MEMORY_SIZE bytes of a named block, and the platform's
// handle that keeps it open.
struct SharedMemoryMapping {
  const std::byte* view = nullptr;
  std::intptr_t handle = -1;
};

// The three operations the reader needs from the operating system. None of them throws and none
// of them ever creates a block.
class SharedMemoryPlatform {
 public:
  virtual ~SharedMemoryPlatform() = default;

  // Whether a block of this name can be opened for reading. With `held` (a mapping this process
  // has attached under the name), the answer follows the Windows rule that a view keeps its block
  // alive: the held block counts as existing until a different block takes its name.
  virtual bool exists(const std::string& name, const SharedMemoryMapping* held) noexcept = 0;
  // Opens the existing block read-only and maps SHARED_MEMORY_SIZE bytes of it; absent when
  // there is no such block, when it is shorter, or on any other failure.
  virtual std::optional<SharedMemoryMapping> attach(const std::string& name) noexcept = 0;
  // Unmaps and releases; errors are ignored.
  virtual void detach(const SharedMemoryMapping& mapping) noexcept = 0;
  // Copies `length` bytes at `offset` of the attached block into `out`. False when the block no
  // longer holds them (shrunk under us); never ends the program with a signal. The default copies
  // from the view, which is safe where a mapped block cannot shrink (Windows, a block in ordinary
  // memory).
  virtual bool copy(const SharedMemoryMapping& mapping, std::size_t offset, std::byte* out,
                    std::size_t length) noexcept;
};

// The operating system's named shared memory: Windows file mappings, or POSIX shared-memory
// objects ("/" + name) elsewhere. Lives for the whole program.
SharedMemoryPlatform& native_shared_memory_platform();

}  // namespace pistaro
