// The reader against real POSIX shared-memory objects, each under a name of its own.
#ifndef _WIN32

#include <fcntl.h>
#include <sys/mman.h>
#include <unistd.h>

#include <gtest/gtest.h>

#include <atomic>
#include <chrono>
#include <string>
#include <thread>

#include "core/telemetry/game_block_support.h"
#include "core/telemetry/shared_memory.h"

namespace pistaro {
namespace {

std::string unique_name() {
  return testing::unique_block_name(static_cast<std::uint64_t>(::getpid()));
}

// What the game (through its bridge) does: create the object, size it and write into it.
class GameBlock : public testing::GameBlockWrites {
 public:
  GameBlock(const std::string& name, std::size_t size = SHARED_MEMORY_SIZE)
      : path_("/" + name), size_(size) {
    fd_ = ::shm_open(path_.c_str(), O_CREAT | O_EXCL | O_RDWR, 0600);
    EXPECT_GE(fd_, 0) << path_;
    EXPECT_EQ(::ftruncate(fd_, static_cast<off_t>(size)), 0);
    void* p = ::mmap(nullptr, size, PROT_READ | PROT_WRITE, MAP_SHARED, fd_, 0);
    EXPECT_NE(p, MAP_FAILED);
    bytes_ = static_cast<unsigned char*>(p);
  }
  ~GameBlock() {
    ::munmap(bytes_, size_);
    ::close(fd_);
    unlink();
  }
  void unlink() { ::shm_unlink(path_.c_str()); }
  void shrink(std::size_t size) { EXPECT_EQ(::ftruncate(fd_, static_cast<off_t>(size)), 0); }
  // The counter as the game stores it, ordered against the field writes around it.
  void put_counter(std::uint32_t v) {
    std::atomic_thread_fence(std::memory_order_release);
    *reinterpret_cast<volatile std::uint32_t*>(bytes_ + offsetof(SharedMemory, mSequenceNumber)) =
        v;
    std::atomic_thread_fence(std::memory_order_release);
  }

 private:
  std::string path_;
  std::size_t size_;
  int fd_ = -1;
};

TEST(SharedMemoryPosix, AttachesReadsAndFollowsTheLiveBlock) {
  const std::string name = unique_name();
  AMS2SharedMemoryReader reader(name);
  EXPECT_FALSE(shared_memory_exists(name));
  EXPECT_FALSE(reader.connect());

  GameBlock game(name);
  game.fill("Interlagos", 50.0f);
  EXPECT_TRUE(shared_memory_exists(name));
  testing::expect_reads_and_follows(reader, game);
}

TEST(SharedMemoryPosix, MappingOutlivesTheNameThenMovesToANewBlock) {
  const std::string name = unique_name();
  AMS2SharedMemoryReader reader(name);
  auto old_block = std::make_unique<GameBlock>(name);
  old_block->fill("Old", 20.0f);
  ASSERT_TRUE(reader.read().connected);

  // The name goes away; the reader's mapping keeps the object, as a view does on Windows.
  old_block->unlink();
  EXPECT_FALSE(shared_memory_exists(name));
  old_block->put_f32(offsetof(SharedMemory, mSpeed), 21.0f);
  TelemetryFrame f = reader.read();
  EXPECT_TRUE(f.connected);
  EXPECT_EQ(f.track, "Old");
  EXPECT_DOUBLE_EQ(f.speed_mps, 21.0);

  // A new object under the same name takes over on the next read.
  GameBlock new_block(name);
  new_block.fill("New", 30.0f);
  f = reader.read();
  EXPECT_TRUE(f.connected);
  EXPECT_EQ(f.track, "New");
  old_block.reset();
  EXPECT_EQ(reader.read().track, "New");
}

TEST(SharedMemoryPosix, ClosedReaderDoesNotFindAnUnlinkedBlock) {
  const std::string name = unique_name();
  AMS2SharedMemoryReader reader(name);
  GameBlock game(name);
  game.fill("Monza", 1.0f);
  ASSERT_TRUE(reader.read().connected);
  game.unlink();
  reader.close();
  EXPECT_EQ(reader.read(), not_connected_frame());
}

TEST(SharedMemoryPosix, ShortObjectIsRefused) {
  const std::string name = unique_name();
  GameBlock game(name, SHARED_MEMORY_SIZE - 1);
  game.put_u32(offsetof(SharedMemory, mVersion), SHARED_MEMORY_VERSION);
  AMS2SharedMemoryReader reader(name);
  EXPECT_TRUE(shared_memory_exists(name));
  EXPECT_FALSE(reader.connect());
  EXPECT_EQ(reader.read(), not_connected_frame());
  EXPECT_EQ(reader.peek_version(), std::nullopt);
}

TEST(SharedMemoryPosix, ObjectShrunkWhileAttachedIsLetGo) {
  const std::string name = unique_name();
  GameBlock game(name);
  game.fill("Imola", 0.0f);
  AMS2SharedMemoryReader reader(name);
  ASSERT_TRUE(reader.read().connected);
  game.shrink(4096);  // reading the old extent now raises SIGBUS
  EXPECT_EQ(reader.read(), not_connected_frame());
  EXPECT_FALSE(reader.connected());

  // Grown back and filled again, the block is attached afresh.
  game.shrink(SHARED_MEMORY_SIZE);
  game.fill("Imola", 2.0f);
  const TelemetryFrame f = reader.read();
  EXPECT_TRUE(f.connected);
  EXPECT_EQ(f.track, "Imola");
  EXPECT_DOUBLE_EQ(f.speed_mps, 2.0);
}

// The reader answers only the faults of its own copies: any other SIGBUS still ends the program.
TEST(SharedMemoryPosixDeathTest, FaultsOutsideTheReadersCopiesAreNotSwallowed) {
  GTEST_FLAG_SET(death_test_style, "threadsafe");
  const std::string name = unique_name();
  GameBlock game(name);
  game.fill("Imola", 0.0f);
  AMS2SharedMemoryReader reader(name);
  ASSERT_TRUE(reader.read().connected);
  // The child dies without its destructors: the names go first, so that nothing is left behind.
  EXPECT_DEATH(
      {
        game.unlink();
        GameBlock other(unique_name());
        other.unlink();
        other.shrink(0);
        other.put_u32(8192, 1);  // past the end of the object it maps
      },
      "");
}

// Update k of a writer that takes its time: every field it writes tells k, so a frame that mixes
// two updates shows it. Returns with the counter odd when `finish` is false.
void write_update(GameBlock& game, std::uint32_t k, bool finish) {
  auto dawdle = [] {
    volatile int sink = 0;
    for (int i = 0; i < 2000; ++i) sink = i;
    static_cast<void>(sink);
  };
  game.put_counter(2 * k - 1);
  game.put_f32(offsetof(SharedMemory, mSpeed), static_cast<float>(k));
  dawdle();
  game.put_text(offsetof(SharedMemory, mTrackLocation), ("Pista " + std::to_string(k)).c_str());
  dawdle();
  game.put_f32(
      offsetof(SharedMemory, mParticipantInfo) + offsetof(ParticipantInfo, mCurrentLapDistance),
      static_cast<float>(k));
  if (finish) game.put_counter(2 * k);
}

// The frame is one whole update of write_update.
::testing::AssertionResult is_whole(const TelemetryFrame& f) {
  const auto k = static_cast<std::uint32_t>(f.speed_mps);
  if (f.lap_distance_m == f.speed_mps && f.track == "Pista " + std::to_string(k) &&
      f.sequence == 2 * k)
    return ::testing::AssertionSuccess();
  return ::testing::AssertionFailure()
         << "torn: sequence " << f.sequence << ", speed " << f.speed_mps << ", distance "
         << f.lap_distance_m << ", track " << f.track;
}

// A writer whose updates take long enough for the reader's copies to meet them half-way; the
// reader reads as fast as it can. Every frame must be one whole update, and the frames must keep
// up with the writer (it waits now and then until the reader has seen its latest update).
TEST(SharedMemoryPosix, TornUpdatesOfALiveWriterAreNeverDecoded) {
  const std::string name = unique_name();
  GameBlock game(name);
  game.put_u32(offsetof(SharedMemory, mVersion), SHARED_MEMORY_VERSION);
  write_update(game, 1, true);
  AMS2SharedMemoryReader reader(name);

  constexpr std::uint32_t UPDATES = 3000;
  std::atomic<std::uint32_t> newest_read{0};
  std::atomic<bool> done{false};
  std::thread writer([&] {
    for (std::uint32_t k = 2; k <= UPDATES; ++k) {
      write_update(game, k, true);
      if (k % 100 == 0) {
        while (newest_read.load() < 2 * k && !done.load()) std::this_thread::yield();
      }
    }
  });
  int torn = 0, frames = 0;
  const auto deadline = std::chrono::steady_clock::now() + std::chrono::seconds(60);
  while (newest_read.load() < 2 * UPDATES && std::chrono::steady_clock::now() < deadline) {
    const TelemetryFrame f = reader.read();
    if (!f.connected) continue;
    ++frames;
    if (!is_whole(f)) {
      if (++torn <= 3) ADD_FAILURE() << is_whole(f).message();
    }
    if (f.sequence > newest_read.load()) newest_read.store(static_cast<std::uint32_t>(f.sequence));
  }
  done.store(true);
  writer.join();
  EXPECT_EQ(torn, 0) << "of " << frames << " frames";
  EXPECT_EQ(newest_read.load(), 2 * UPDATES) << "the reader fell behind the writer";
}

// A writer that stops half-way through an update (it died, or hangs) while it keeps rewriting
// fields: a reader that meets only that update never yields a frame from it.
TEST(SharedMemoryPosix, CounterThatStaysOddNeverYieldsAFrame) {
  const std::string name = unique_name();
  GameBlock game(name);
  game.put_u32(offsetof(SharedMemory, mVersion), SHARED_MEMORY_VERSION);
  write_update(game, 7, false);
  std::atomic<bool> done{false};
  std::thread writer([&] {
    for (std::uint32_t k = 8; !done.load(); ++k) {
      game.put_f32(offsetof(SharedMemory, mSpeed), static_cast<float>(k));
      game.put_text(offsetof(SharedMemory, mTrackLocation), ("Pista " + std::to_string(k)).c_str());
    }
  });
  AMS2SharedMemoryReader reader(name);
  int frames = 0;
  for (int i = 0; i < 2000; ++i) {
    if (reader.read().connected) ++frames;
  }
  done.store(true);
  writer.join();
  EXPECT_EQ(frames, 0);
  EXPECT_TRUE(reader.connected()) << "the block itself is there";
}

TEST(SharedMemoryPosix, UnfilledBlockIsAttachedOnlyOnceFilled) {
  const std::string name = unique_name();
  GameBlock game(name);
  AMS2SharedMemoryReader reader(name);
  EXPECT_FALSE(reader.connect());
  EXPECT_FALSE(reader.read().connected);
  EXPECT_EQ(reader.peek_version(), std::nullopt);
  game.fill("Imola", 0.0f);
  EXPECT_EQ(reader.read().track, "Imola");
}

TEST(SharedMemoryPosix, NativePlatformReleasesWhatItAttaches) {
  const std::string name = unique_name();
  GameBlock game(name);
  game.fill("Spa", 0.0f);
  SharedMemoryPlatform& platform = native_shared_memory_platform();
  auto mapping = platform.attach(name);
  ASSERT_TRUE(mapping.has_value());
  EXPECT_TRUE(platform.exists(name, &*mapping));
  platform.detach(*mapping);
  // The descriptor is closed again: using it now fails.
  EXPECT_EQ(::fcntl(static_cast<int>(mapping->handle), F_GETFD), -1);
}

}  // namespace
}  // namespace pistaro

#endif  // _WIN32
