/*
 * Copies and publishes the shared record under an odd/even counter rule. A reader checks that the
 * counter is even, copies, and checks again. The writer makes the counter odd, rewrites every
 * other byte, and then stores the final even counter. copy_consistent_snapshot reads a live
 * pointer directly. copy_snapshot goes through SharedMemoryPlatform::copy, where a failed copy
 * means the block is gone. Every byte split uses the counter's offset and end within SharedMemory.
 */
#include "core/telemetry/block_snapshot.h"

#include <atomic>
#include <cstring>

#include "core/telemetry/shared_memory_layout.h"

namespace pistaro {
namespace {

constexpr std::size_t SEQUENCE_OFFSET = offsetof(SharedMemory, mSequenceNumber);
constexpr std::size_t SEQUENCE_END = SEQUENCE_OFFSET + sizeof(std::uint32_t);

void store_sequence(std::byte* block, std::uint32_t value) noexcept {
  *reinterpret_cast<volatile std::uint32_t*>(block + SEQUENCE_OFFSET) = value;
}

}  // namespace

std::uint32_t load_sequence(const std::byte* block) noexcept {
  // The field lies 4-byte aligned in a page-aligned mapping; volatile keeps every read a real one.
  return *reinterpret_cast<const volatile std::uint32_t*>(block + SEQUENCE_OFFSET);
}

std::optional<std::uint32_t> copy_consistent_snapshot(const std::byte* block,
                                                      std::byte* out) noexcept {
  const std::uint32_t before = load_sequence(block);
  // An odd counter means the writer is mid-update, so copying now would only give a torn record.
  if ((before & 1U) != 0) return std::nullopt;
  // The acquire fences keep the bulk copy from being moved before the first counter read or after
  // the second.
  std::atomic_thread_fence(std::memory_order_acquire);
  std::memcpy(out, block, SHARED_MEMORY_SIZE);
  std::atomic_thread_fence(std::memory_order_acquire);
  const std::uint32_t after = load_sequence(block);
  if (after != before) return std::nullopt;
  return before;
}

SnapshotCopy copy_snapshot(SharedMemoryPlatform& platform, const SharedMemoryMapping& mapping,
                           std::byte* out, std::size_t length, std::uint32_t& sequence) noexcept {
  std::uint32_t before = 0;
  std::uint32_t after = 0;
  const auto counter = [&](std::uint32_t& value) {
    std::byte bytes[sizeof value];
    if (!platform.copy(mapping, SEQUENCE_OFFSET, bytes, sizeof bytes)) return false;
    std::memcpy(&value, bytes, sizeof value);
    return true;
  };
  // A length that does not reach past the counter could not be checked through the copied counter,
  // so it is reported as gone.
  if (length < SEQUENCE_END || !counter(before)) return SnapshotCopy::gone;
  if ((before & 1U) != 0) return SnapshotCopy::torn;
  std::atomic_thread_fence(std::memory_order_acquire);
  // A failed guarded copy means the block no longer holds these bytes; the caller is expected to
  // detach.
  if (!platform.copy(mapping, 0, out, length)) return SnapshotCopy::gone;
  std::atomic_thread_fence(std::memory_order_acquire);
  if (!counter(after)) return SnapshotCopy::gone;
  std::uint32_t copied = 0;
  std::memcpy(&copied, out + SEQUENCE_OFFSET, sizeof copied);
  // An update that began, or began and ended, while we copied leaves a mix of two updates.
  if (after != before || copied != before) return SnapshotCopy::torn;
  sequence = before;
  return SnapshotCopy::whole;
}

void publish_snapshot(std::byte* block, const std::byte* snapshot) noexcept {
  std::uint32_t sequence = 0;
  std::memcpy(&sequence, snapshot + SEQUENCE_OFFSET, sizeof sequence);
  // One below an even counter is odd and still above every counter published before it.
  store_sequence(block, (sequence & 1U) != 0 ? sequence : sequence - 1U);
  std::atomic_thread_fence(std::memory_order_release);
  // The counter's own bytes are skipped, so the odd value stays in place until the final store.
  std::memcpy(block, snapshot, SEQUENCE_OFFSET);
  std::memcpy(block + SEQUENCE_END, snapshot + SEQUENCE_END, SHARED_MEMORY_SIZE - SEQUENCE_END);
  std::atomic_thread_fence(std::memory_order_release);
  // For a snapshot counter of 10, readers see 9 while the bytes change and then 10, once every
  // byte is written.
  store_sequence(block, sequence);
}

}  // namespace pistaro
