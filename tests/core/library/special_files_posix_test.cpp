// The library, the legacy import and the pilot registry meet files that are not regular files: a
// folder named like a lap, a FIFO in place of a lap or of pilots.json. None of them is ever
// opened for reading (a FIFO would block until a writer came); they are skipped or refused.
#include <sys/stat.h>
#include <sys/types.h>

#include <gtest/gtest.h>

#include <filesystem>
#include <functional>
#include <string>
#include <system_error>
#include <vector>

#include "core/analysis/lap_document.h"
#include "core/library/storage.h"
#include "core/library/store_detail.h"
#include "core/util/atomic_file.h"
#include "test_support/temp_dir.h"

namespace pistaro {
namespace {

namespace fs = std::filesystem;

LapData small_lap(const std::string& track) {
  LapData lap;
  lap.track = track;
  lap.car = "C";
  lap.lap_time_s = 90.0;
  lap.created_at = 1765771200.0;
  for (int i = 0; i < 3; ++i) {
    Sample s;
    s.distance_m = i * 10.0;
    s.time_s = i * 1.0;
    lap.samples.push_back(s);
  }
  return lap;
}

enum class Kind { Folder, Fifo };

void make_special(const fs::path& path, Kind kind) {
  if (kind == Kind::Folder) {
    fs::create_directory(path);
  } else {
    ASSERT_EQ(::mkfifo(path.c_str(), 0600), 0) << path;
  }
}

const char* name_of(Kind kind) { return kind == Kind::Folder ? "folder" : "FIFO"; }

TEST(SpecialFiles, ReadWholeFileRefusesWithoutOpening) {
  for (const Kind kind : {Kind::Folder, Kind::Fifo}) {
    TempDir dir;
    const fs::path path = dir.path() / "x.json";
    make_special(path, kind);
    try {
      read_whole_file(path);
      ADD_FAILURE() << name_of(kind) << " was read";
    } catch (const std::system_error& e) {
      EXPECT_NE(std::string(e.what()).find("not a regular file"), std::string::npos) << e.what();
    }
  }
}

TEST(SpecialFiles, LibraryAndImportSkipThem) {
  for (const Kind kind : {Kind::Folder, Kind::Fifo}) {
    TempDir dir;
    TelemetryStore store(dir.path() / "data");
    store.save_lap(small_lap("Good"), {.lap_id = "good"});
    make_special(store.laps_dir() / "odd.json", kind);
    fs::create_directories(store.reference_dir());
    write_file_atomic(store.reference_dir() / "old.json", lap_document_text(small_lap("Old")));
    make_special(store.reference_dir() / "strange.json", kind);

    const std::vector<LapSummary> laps = store.list_laps();
    ASSERT_EQ(laps.size(), 1u) << name_of(kind);
    EXPECT_EQ(laps[0].id, "good");
    // Named like a lap, but no lap: absent, not an error, and left where it is.
    EXPECT_FALSE(library_detail::get_lap_raw(store, "odd").has_value()) << name_of(kind);
    EXPECT_FALSE(store.get_lap("odd").has_value()) << name_of(kind);
    EXPECT_FALSE(store.assign_lap_pilot("odd", "p").has_value()) << name_of(kind);
    EXPECT_FALSE(store.delete_lap("odd")) << name_of(kind);
    EXPECT_TRUE(fs::exists(store.laps_dir() / "odd.json"));

    EXPECT_EQ(store.import_legacy_laps(), 1) << name_of(kind);
    EXPECT_EQ(store.list_laps().size(), 2u);
  }
}

TEST(SpecialFiles, RegistryRefusesWithAClearError) {
  for (const Kind kind : {Kind::Folder, Kind::Fifo}) {
    TempDir dir;
    TelemetryStore store(dir.path() / "data");
    fs::remove(store.pilots_path());
    make_special(store.pilots_path(), kind);
    for (const auto& call : std::vector<std::function<void()>>{
             [&] { store.list_pilots(); }, [&] { store.get_pilot("x"); },
             [&] { store.create_pilot("Ana"); }, [&] { store.delete_pilot("x"); }}) {
      try {
        call();
        ADD_FAILURE() << name_of(kind) << " was taken for a registry";
      } catch (const StoreError& e) {
        EXPECT_NE(std::string(e.what()).find("not a regular file"), std::string::npos) << e.what();
      }
    }
    // Nothing replaced it: the user's object is still there, as it was.
    EXPECT_EQ(fs::is_directory(store.pilots_path()), kind == Kind::Folder);
    EXPECT_EQ(fs::is_fifo(store.pilots_path()), kind == Kind::Fifo);
  }
}

}  // namespace
}  // namespace pistaro
