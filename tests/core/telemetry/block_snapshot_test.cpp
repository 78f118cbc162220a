// Whole-record copies of a block rewritten by another thread: only complete updates get through,
// and a block published from them never shows a mix of two updates behind an even counter.
#include "core/telemetry/block_snapshot.h"

#include <gtest/gtest.h>

#include <atomic>
#include <cstring>
#include <thread>
#include <vector>

#include "core/telemetry/shared_memory_layout.h"

namespace pistaro {
namespace {

constexpr std::size_t SEQUENCE_OFFSET = offsetof(SharedMemory, mSequenceNumber);

std::vector<std::byte> record(std::uint32_t sequence, unsigned char fill) {
  std::vector<std::byte> bytes(SHARED_MEMORY_SIZE, std::byte{fill});
  std::memcpy(bytes.data() + SEQUENCE_OFFSET, &sequence, sizeof sequence);
  return bytes;
}

std::uint32_t sequence_of(const std::vector<std::byte>& bytes) {
  std::uint32_t value = 0;
  std::memcpy(&value, bytes.data() + SEQUENCE_OFFSET, sizeof value);
  return value;
}

// Every byte but the counter's holds the update number (counter / 2) of the record it came from.
bool is_whole_update(const std::vector<std::byte>& bytes, std::uint32_t sequence) {
  if (sequence_of(bytes) != sequence) return false;
  const std::byte fill{static_cast<unsigned char>(sequence / 2)};
  for (std::size_t i = 0; i < bytes.size(); ++i) {
    if ((i < SEQUENCE_OFFSET || i >= SEQUENCE_OFFSET + 4) && bytes[i] != fill) return false;
  }
  return true;
}

TEST(BlockSnapshot, CopiesOnlyRecordsWhoseCounterIsEven) {
  struct Case {
    std::uint32_t sequence;
    bool copied;
  };
  for (const Case c : {Case{0, true}, Case{2, true}, Case{0xFFFFFFFEu, true}, Case{1, false},
                       Case{7, false}, Case{0xFFFFFFFFu, false}}) {
    const std::vector<std::byte> block = record(c.sequence, 0x5A);
    std::vector<std::byte> out(SHARED_MEMORY_SIZE, std::byte{0});
    const auto got = copy_consistent_snapshot(block.data(), out.data());
    EXPECT_EQ(got.has_value(), c.copied) << c.sequence;
    if (c.copied) {
      EXPECT_EQ(*got, c.sequence);
      EXPECT_EQ(out, block);
    }
  }
}

TEST(BlockSnapshot, PublishingGivesTheSnapshotByteForByte) {
  // Counters at the edges: the odd "writing" value one below 0 wraps round to an odd number.
  for (const std::uint32_t sequence : {0u, 2u, 1000u, 0xFFFFFFFEu}) {
    std::vector<std::byte> block = record(sequence + 9, 0x11);
    const std::vector<std::byte> snapshot = record(sequence, 0xC3);
    publish_snapshot(block.data(), snapshot.data());
    EXPECT_EQ(block, snapshot) << sequence;
    EXPECT_EQ(load_sequence(block.data()), sequence);
  }
}

// A writer publishes records whose every byte but the counter tells which update it belongs to;
// a reader copies as fast as it can. Every copy that gets through must be one whole update, with
// the counter of that update. The writer waits for the reader now and then, so that copies are
// made throughout however the two threads are scheduled.
TEST(BlockSnapshot, ConcurrentCopiesAreNeverTorn) {
  std::vector<std::byte> block = record(0, 0);
  constexpr std::uint32_t UPDATES = 4000;
  std::atomic<std::uint32_t> newest_copied{0};
  std::atomic<bool> writer_done{false};
  std::atomic<int> torn{0}, copies{0};

  std::thread reader([&] {
    std::vector<std::byte> out(SHARED_MEMORY_SIZE);
    while (!writer_done.load()) {
      const auto sequence = copy_consistent_snapshot(block.data(), out.data());
      if (!sequence) continue;
      ++copies;
      if (!is_whole_update(out, *sequence)) ++torn;
      newest_copied.store(*sequence);
    }
  });

  for (std::uint32_t update = 1; update <= UPDATES; ++update) {
    const std::vector<std::byte> next = record(update * 2, static_cast<unsigned char>(update));
    publish_snapshot(block.data(), next.data());
    if (update % 200 == 0) {
      while (newest_copied.load() < update * 2) std::this_thread::yield();
    }
  }
  writer_done.store(true);
  reader.join();
  EXPECT_EQ(torn.load(), 0);
  EXPECT_GE(copies.load(), static_cast<int>(UPDATES / 200));
}

}  // namespace
}  // namespace pistaro
