// The reader against real Windows named file mappings (run under Wine on Linux), each under a
// name of its own.
#ifdef _WIN32

#include "core/util/windows_api.h"

#include <gtest/gtest.h>

#include <string>

#include "core/telemetry/game_block_support.h"
#include "core/telemetry/shared_memory.h"

namespace pistaro {
namespace {

std::string unique_name() { return testing::unique_block_name(::GetCurrentProcessId()); }

// What the game does: create a mapping backed by the paging file under the name and write into
// it through a view of its own.
class GameBlock : public testing::GameBlockWrites {
 public:
  explicit GameBlock(const std::string& name, DWORD size = SHARED_MEMORY_SIZE) {
    const std::wstring wide(name.begin(), name.end());
    handle_ =
        ::CreateFileMappingW(INVALID_HANDLE_VALUE, nullptr, PAGE_READWRITE, 0, size, wide.c_str());
    EXPECT_NE(handle_, nullptr) << name;
    EXPECT_NE(::GetLastError(), static_cast<DWORD>(ERROR_ALREADY_EXISTS)) << name;
    bytes_ = static_cast<unsigned char*>(::MapViewOfFile(handle_, FILE_MAP_WRITE, 0, 0, size));
    EXPECT_NE(bytes_, nullptr);
  }
  ~GameBlock() { release(); }
  GameBlock(const GameBlock&) = delete;
  GameBlock& operator=(const GameBlock&) = delete;

  // The game quits: its view and its handle go.
  void release() {
    if (bytes_ != nullptr) ::UnmapViewOfFile(bytes_);
    if (handle_ != nullptr) ::CloseHandle(handle_);
    bytes_ = nullptr;
    handle_ = nullptr;
  }

 private:
  HANDLE handle_ = nullptr;
};

TEST(SharedMemoryWin32, AttachesReadsAndFollowsTheLiveBlock) {
  const std::string name = unique_name();
  AMS2SharedMemoryReader reader(name);
  EXPECT_FALSE(shared_memory_exists(name));
  EXPECT_FALSE(reader.connect());
  // Neither the test nor the failed connect left a block behind under the name.
  EXPECT_FALSE(shared_memory_exists(name));

  GameBlock game(name);
  EXPECT_TRUE(shared_memory_exists(name));
  EXPECT_FALSE(reader.connect()) << "version 0: created but not filled yet";
  EXPECT_FALSE(reader.read().connected);

  game.fill("Interlagos", 50.0f);
  testing::expect_reads_and_follows(reader, game);
  reader.close();  // a second close is harmless
}

TEST(SharedMemoryWin32, TheReadersViewKeepsTheBlockAfterTheGameQuits) {
  const std::string name = unique_name();
  AMS2SharedMemoryReader reader(name);
  {
    GameBlock game(name);
    game.fill("Spa", 25.0f);
    ASSERT_TRUE(reader.connect());
    game.release();
  }
  // Our view holds the mapping and its name: the block is still there with its last contents.
  EXPECT_TRUE(shared_memory_exists(name));
  const TelemetryFrame f = reader.read();
  EXPECT_TRUE(f.connected);
  EXPECT_EQ(f.track, "Spa");
  EXPECT_DOUBLE_EQ(f.speed_mps, 25.0);
  EXPECT_EQ(reader.peek_version(), SHARED_MEMORY_VERSION);

  // Letting go of the last view ends the block.
  reader.close();
  EXPECT_FALSE(shared_memory_exists(name));
  EXPECT_FALSE(reader.read().connected);
}

TEST(SharedMemoryWin32, ABlockShorterThanTheRecordIsNotAttached) {
  const std::string name = unique_name();
  GameBlock game(name, SHARED_MEMORY_SIZE / 2);
  game.put_u32(offsetof(SharedMemory, mVersion), SHARED_MEMORY_VERSION);
  AMS2SharedMemoryReader reader(name);
  EXPECT_TRUE(shared_memory_exists(name));
  EXPECT_FALSE(reader.connect());
  EXPECT_FALSE(reader.read().connected);
  EXPECT_FALSE(reader.peek_version().has_value());
}

}  // namespace
}  // namespace pistaro

#endif  // _WIN32
