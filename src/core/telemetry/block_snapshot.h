#pragma once

#include <cstddef>
#include <cstdint>
#include <optional>

#include "core/telemetry/shared_memory_platform.h"

namespace pistaro {

// Whole-record copies of a block that another process rewrites under the game's rule: the
// sequence counter is odd while an update is under way and even once it is complete.

// The counter of a live block, read once from memory (never from a register copy).
std::uint32_t load_sequence(const std::byte* block) noexcept;

// Copies SHARED_MEMORY_SIZE bytes of `block` into `out` and returns the counter when they are one
// complete update: even before the copy and unchanged after it. Absent when the writer was busy;
// `out` then holds a torn copy that must not be used.
std::optional<std::uint32_t> copy_consistent_snapshot(const std::byte* block,
                                                      std::byte* out) noexcept;

enum class SnapshotCopy { whole, torn, gone };

// The same through the platform's guarded copies, for the first `length` bytes of an attached
// block (the counter among them): torn when an update was under way or landed during the copy,
// gone when the block no longer holds the bytes (shrunk under us), never a fault. Sets `sequence`
// for a whole copy.
SnapshotCopy copy_snapshot(SharedMemoryPlatform& platform, const SharedMemoryMapping& mapping,
                           std::byte* out, std::size_t length, std::uint32_t& sequence) noexcept;

// Writes a consistent snapshot into a block that readers may be reading, as the game writes its
// own: the counter odd while the other bytes change, then the snapshot's own (even) counter.
void publish_snapshot(std::byte* block, const std::byte* snapshot) noexcept;

}  // namespace pistaro
