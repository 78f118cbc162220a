// The reader against real POSIX shared-memory objects, each under a name of its own.
#ifndef _WIN32

#include <fcntl.h>
#include <sys/mman.h>
#include <unistd.h>

#include <gtest/gtest.h>

#include <string>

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
