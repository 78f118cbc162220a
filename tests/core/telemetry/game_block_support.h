#pragma once

#include <atomic>
#include <cstddef>
#include <cstdint>
#include <cstring>
#include <string>

#include <gtest/gtest.h>

#include "core/telemetry/shared_memory.h"

namespace pistaro::testing {

// A name no other test (nor another run of this one) uses at the same time.
inline std::string unique_block_name(std::uint64_t process_id) {
  static std::atomic<int> counter{0};
  return "pistaro-test-" + std::to_string(process_id) + "-" + std::to_string(counter++);
}

// What the game writes into its block, whichever platform's object holds it: a platform's test
// block maps the bytes and sets `bytes_`.
class GameBlockWrites {
 public:
  void put_u32(std::size_t offset, std::uint32_t v) { std::memcpy(bytes_ + offset, &v, 4); }
  void put_f32(std::size_t offset, float v) { std::memcpy(bytes_ + offset, &v, 4); }
  void put_text(std::size_t offset, const char* text) {
    std::strncpy(reinterpret_cast<char*>(bytes_ + offset), text, STRING_LENGTH_MAX);
  }
  // A filled record: version, track and speed.
  void fill(const char* track, float speed) {
    put_u32(offsetof(SharedMemory, mVersion), SHARED_MEMORY_VERSION);
    put_text(offsetof(SharedMemory, mTrackLocation), track);
    put_f32(offsetof(SharedMemory, mSpeed), speed);
  }

 protected:
  unsigned char* bytes_ = nullptr;
};

// What every platform's reader does with a block the game filled as fill("Interlagos", 50):
// attaches, reads the record, sees the game's next write without a copy, and lets go on close.
inline void expect_reads_and_follows(AMS2SharedMemoryReader& reader, GameBlockWrites& game) {
  ASSERT_TRUE(reader.connect());
  EXPECT_EQ(reader.peek_version(), SHARED_MEMORY_VERSION);
  const TelemetryFrame f = reader.read();
  EXPECT_TRUE(f.connected);
  EXPECT_EQ(f.track, "Interlagos");
  EXPECT_DOUBLE_EQ(f.speed_kmh, 180.0);

  game.put_f32(offsetof(SharedMemory, mSpeed), 10.0f);  // no copy: the next read sees it
  EXPECT_DOUBLE_EQ(reader.read().speed_mps, 10.0);
  reader.close();
  EXPECT_FALSE(reader.connected());
}

}  // namespace pistaro::testing
