// The importer's refusals of files that are no lap files, judged before any byte is read. POSIX
// only: the 2 GB file is made sparse, which a Windows file system under Wine does not promise.
#include <gtest/gtest.h>
#include <sys/stat.h>

#include <filesystem>
#include <string>

#include "core/formats/import_error.h"
#include "core/formats/lap_import.h"
#include "core/util/atomic_file.h"
#include "test_support/temp_dir.h"

namespace pistaro {
namespace {

namespace fs = std::filesystem;

// What is wrong with the file itself is told before a byte is read: a folder, an empty file, a
// file bigger than any lap (sparse here, so the test writes nothing), one that is not there.
TEST(LapImport, FilesThatCannotBeLapsAreRefusedBeforeReading) {
  TempDir dir;
  const fs::path empty = dir.path() / "empty.csv";
  write_file_atomic(empty, "");
  const fs::path huge = dir.path() / "huge.ld";
  write_file_atomic(huge, "");
  fs::resize_file(huge, 2ull * 1024 * 1024 * 1024);
  struct Case {
    fs::path path;
    std::string error;
  };
  for (const Case& c : {Case{dir.path(), "é uma pasta"}, Case{empty, "está vazio"},
                        Case{huge, "grande demais (2048 MB; o limite é 256 MB)"},
                        Case{dir.path() / "nowhere.csv", "não encontrado"}}) {
    SCOPED_TRACE(c.path.string());
    try {
      read_lap_file(c.path);
      ADD_FAILURE() << "read";
    } catch (const ImportError& e) {
      EXPECT_NE(std::string(e.what()).find(c.error), std::string::npos) << e.what();
    }
  }
  // The huge file was never filled in.
  struct stat st {};
  ASSERT_EQ(::stat(huge.c_str(), &st), 0);
  EXPECT_LT(st.st_blocks * 512, 1024 * 1024);
}

}  // namespace
}  // namespace pistaro
