/*
 * Checks where the app finds itself. In a packaged build, the app root and the resource root are
 * both the executable's folder. In a development build, they are both the configured source tree.
 * In either build, the executable path must be this absolute test binary in the test build folder.
 */
#include "core/app/app_paths.h"

#include <gtest/gtest.h>

namespace pistaro {
namespace {

#ifdef PISTARO_PACKAGED
TEST(AppPaths, PackagedRunUsesTheExecutablesFolder) {
  const auto root = app_root();
  EXPECT_EQ(root, executable_path().parent_path());
  EXPECT_EQ(resource_root(), root);
}
#else
TEST(AppPaths, DevelopmentRunUsesTheSourceTree) {
  const auto root = app_root();
  EXPECT_EQ(root, std::filesystem::path(PISTARO_SOURCE_ROOT));
  EXPECT_TRUE(std::filesystem::exists(root / "src" / "core" / "app" / "app_paths.h"));
  EXPECT_EQ(resource_root(), root);
}
#endif

TEST(AppPaths, ExecutablePathIsThisTestProgram) {
  const auto exe = executable_path();
  ASSERT_FALSE(exe.empty());
  EXPECT_TRUE(exe.is_absolute());
#ifdef _WIN32
  const std::filesystem::path name = "pistaro_core_tests.exe";
#else
  const std::filesystem::path name = "pistaro_core_tests";
#endif
  EXPECT_EQ(exe.filename(), name);
  // equivalent compares the files the two paths resolve to, so a symlink or a different spelling
  // of the same path still matches.
  EXPECT_TRUE(std::filesystem::equivalent(
      exe, std::filesystem::path(PISTARO_TEST_BINARY_DIR) / "tests" / name));
}

}  // namespace
}  // namespace pistaro
