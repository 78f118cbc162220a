#include "core/util/atomic_file.h"

#include <gtest/gtest.h>

#include <filesystem>
#include <system_error>

#include "test_support/temp_dir.h"

namespace pistaro {
namespace {

TEST(AtomicFile, ReplacesWholeAndLeavesNoTemporary) {
  // A short name, an accented one, and one at the system's limit of 255 (its temporary name
  // cannot hold it whole).
  for (const std::filesystem::path& name :
       {std::filesystem::path("a.json"), std::filesystem::path(u8"Caf\u00e9__k-9.json"),
        std::filesystem::path(std::string(250, 'n') + ".json")}) {
    TempDir dir;
    const auto path = dir.path() / name;
    write_file_atomic(path, "first");
    write_file_atomic(path, "second, longer");
    EXPECT_EQ(read_whole_file(path), "second, longer");
    int files = 0;
    for ([[maybe_unused]] const auto& entry : std::filesystem::directory_iterator(dir.path())) {
      ++files;
    }
    EXPECT_EQ(files, 1);
  }
}

TEST(AtomicFile, FailureKeepsTheOldFile) {
  TempDir dir;
  const auto path = dir.path() / "a.json";
  write_file_atomic(path, "old");
  // A folder in the way of the rename: the write fails and the temporary is cleaned up.
  const auto blocked = dir.path() / "sub";
  std::filesystem::create_directories(blocked / "x");
  EXPECT_THROW(write_file_atomic(blocked, "new"), std::system_error);
  EXPECT_THROW(write_file_atomic(dir.path() / "missing" / "b.json", "new"), std::system_error);
  EXPECT_EQ(read_whole_file(path), "old");
  int files = 0;
  for ([[maybe_unused]] const auto& entry : std::filesystem::directory_iterator(dir.path()))
    ++files;
  EXPECT_EQ(files, 2);
}

TEST(AtomicFile, ReadingAMissingFileThrows) {
  TempDir dir;
  EXPECT_THROW(read_whole_file(dir.path() / "nope"), std::system_error);
}

}  // namespace
}  // namespace pistaro
