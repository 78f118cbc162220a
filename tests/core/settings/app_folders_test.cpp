/*
 * Tests the lap folder setup and the overlay's lock on a folder. prepare_lap_folders returns
 * nullopt on success, or a one-line message naming the folder it could not make.
 * lock_overlay_folder returns an owning FileLock, or null while the folder is already held. Roots
 * carry non-ASCII names so the messages are checked as UTF-8.
 */
#include "core/settings/app_folders.h"

#include <gtest/gtest.h>

#include <filesystem>
#include <memory>
#include <string>

#include "core/util/atomic_file.h"
#include "test_support/temp_dir.h"

namespace pistaro {
namespace {

namespace fs = std::filesystem;

// u8string yields char8_t text, which does not compare with the std::string messages, so its bytes
// are copied into a std::string.
std::string utf8(const fs::path& path) {
  const std::u8string text = path.u8string();
  return std::string(text.begin(), text.end());
}

TEST(AppFolders, MakesBothLapFoldersAndLeavesNoProbeBehind) {
  TempDir dir;
  const fs::path root = dir.path() / u8"Pistaro São Paulo";
  EXPECT_EQ(prepare_lap_folders(root), std::nullopt);
  // Both laps folders must exist and be empty, so anything prepare_lap_folders writes while
  // checking a folder has to be removed again.
  for (const fs::path& folder : {root / "laps", root / "data" / "laps"}) {
    ASSERT_TRUE(fs::is_directory(folder));
    EXPECT_TRUE(fs::is_empty(folder)) << utf8(folder);
  }
  EXPECT_EQ(prepare_lap_folders(root), std::nullopt);  // existing folders are fine
}

// A file where a folder must be: one line that names the folder, in UTF-8 on every platform.
TEST(AppFolders, AFileInTheWayIsNamedInOneLine) {
  const struct {
    const char* blocker;
    const char* folder;
  } cases[] = {{"laps", "laps"},
               {"data", "data/laps"},
               {"data/laps", "data/laps"},
               {"data/outbox", "data/outbox"}};
  // Each case gets a fresh TempDir so that one blocking file cannot affect the next case.
  for (const auto& c : cases) {
    TempDir dir;
    const fs::path root = dir.path() / u8"Jo\u00e3o";
    const fs::path blocker = root / fs::path(c.blocker);
    fs::create_directories(blocker.parent_path());
    write_file_atomic(blocker, "x");
    const std::optional<std::string> problem = prepare_lap_folders(root);
    ASSERT_TRUE(problem.has_value()) << c.blocker;
    EXPECT_EQ(problem->rfind("Não foi possível criar ou gravar a pasta de voltas ", 0), 0u);
    // make_preferred turns the separators into the platform's own, so data/laps is matched as
    // data\laps on Windows, the way the message spells it.
    EXPECT_NE(problem->find(utf8((root / fs::path(c.folder)).make_preferred())), std::string::npos)
        << *problem;
    EXPECT_EQ(problem->find('\n'), std::string::npos);
  }
}

// The overlay's hold on its folder excludes a second holder, in this process as in another, and
// passes on once let go.
TEST(AppFolders, OneOverlayHoldsTheFolderAtATime) {
  TempDir dir;
  const fs::path root = dir.path() / u8"Jo\u00e3o";
  ASSERT_EQ(prepare_lap_folders(root), std::nullopt);
  std::unique_ptr<FileLock> first = lock_overlay_folder(root);
  ASSERT_TRUE(first);
  // A second lock on the same root fails while first is alive. Resetting first releases the
  // folder, and the next lock succeeds.
  EXPECT_FALSE(lock_overlay_folder(root));
  TempDir other;
  ASSERT_EQ(prepare_lap_folders(other.path()), std::nullopt);
  EXPECT_TRUE(lock_overlay_folder(other.path())) << "another folder is another overlay's";
  first.reset();
  EXPECT_TRUE(lock_overlay_folder(root));
  EXPECT_NE(overlay_already_open_text(root).find(utf8(fs::path(root).make_preferred())),
            std::string::npos);
}

}  // namespace
}  // namespace pistaro
