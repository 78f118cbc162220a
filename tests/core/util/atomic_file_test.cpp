#include "core/util/atomic_file.h"

#include <gtest/gtest.h>

#include <filesystem>
#include <system_error>

#include "test_support/temp_dir.h"

namespace pistaro {
namespace {

TEST(AtomicFile, ReplacesWholeAndLeavesNoTemporary) {
  TempDir dir;
  const auto path = dir.path() / "a.json";
  write_file_atomic(path, "first");
  write_file_atomic(path, "second, longer");
  EXPECT_EQ(read_whole_file(path), "second, longer");
  int files = 0;
  for ([[maybe_unused]] const auto& entry : std::filesystem::directory_iterator(dir.path())) ++files;
  EXPECT_EQ(files, 1);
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
  for ([[maybe_unused]] const auto& entry : std::filesystem::directory_iterator(dir.path())) ++files;
  EXPECT_EQ(files, 2);
}

TEST(AtomicFile, ReadingAMissingFileThrows) {
  TempDir dir;
  EXPECT_THROW(read_whole_file(dir.path() / "nope"), std::system_error);
}

}  // namespace
}  // namespace pistaro
