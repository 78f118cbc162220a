/*
 * Checks where the program finds itself and its data. Packaged builds are rooted at the
 * executable's folder and development builds at the source tree, with resources at the same root.
 * On non-Windows systems user_data_root builds the data folder from XDG_DATA_HOME and HOME values
 * passed in as strings.
 */
#include "core/settings/app_paths.h"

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
  EXPECT_TRUE(std::filesystem::exists(root / "src" / "core" / "settings" / "app_paths.h"));
  EXPECT_EQ(resource_root(), root);
}
#endif

#ifndef _WIN32  // the installed build is the Linux package; Windows has the portable folder
TEST(AppPaths, InstalledBuildsKeepTheirDataInTheUsersDataFolder) {
  struct Case {
    std::string_view xdg, home;
    std::optional<std::filesystem::path> root;
  };
  // An absolute XDG value wins, with pistaro appended. Otherwise an absolute HOME such as /home/p
  // gives /home/p/.local/share/pistaro. With neither usable the result is nullopt.
  const Case cases[] = {
      {"/x/data", "/home/p", std::filesystem::path("/x/data/pistaro")},
      {"", "/home/p", std::filesystem::path("/home/p/.local/share/pistaro")},
      // A relative XDG_DATA_HOME is invalid and ignored, as the base directory rules say.
      {"rel/data", "/home/p", std::filesystem::path("/home/p/.local/share/pistaro")},
      {"/x/data", "", std::filesystem::path("/x/data/pistaro")},
      {"", "", std::nullopt},
      {"", "relative-home", std::nullopt},
  };
  for (const Case& c : cases) {
    EXPECT_EQ(user_data_root(c.xdg, c.home), c.root) << c.xdg << " | " << c.home;
  }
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
  // equivalent compares the files themselves, so paths spelled differently still match, but both
  // files must exist.
  EXPECT_TRUE(std::filesystem::equivalent(
      exe, std::filesystem::path(PISTARO_TEST_BINARY_DIR) / "tests" / name));
}

}  // namespace
}  // namespace pistaro
