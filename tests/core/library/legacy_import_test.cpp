/*
 * Tests import_legacy_laps, which copies lap documents from the store's reference folder (laps
 * beside the data root) into the library and returns how many it added. Each imported lap gets the
 * label "Import" joined with its file stem, and the pilot passed in. Laps whose content signature
 * is already in the library are skipped, so running the import again adds nothing. Files that are
 * not .json are ignored and files that do not parse are passed over. A document that parses but
 * does not fit a lap stops the import with a StoreError that says what is wrong.
 */
#include <gtest/gtest.h>

#include <algorithm>
#include <filesystem>
#include <string>
#include <vector>

#include "core/analysis/lap_document.h"
#include "core/json/json_reader.h"
#include "core/json/json_writer.h"
#include "core/library/storage.h"
#include "core/util/atomic_file.h"
#include "test_support/temp_dir.h"

namespace pistaro {
namespace {

namespace fs = std::filesystem;

// One sample is enough for the document to be read as a lap.
LapData make_lap(std::string track, double lap_time_s, double created_at) {
  LapData lap;
  lap.track = std::move(track);
  lap.car = "GT3";
  lap.lap_time_s = lap_time_s;
  lap.created_at = created_at;
  lap.samples.push_back(Sample{0.0, 0.0, 100.0, 1.0, 0.0, 0.0, 3, 6000.0});
  return lap;
}

class LegacyImport : public testing::Test {
 protected:
  TempDir dir;
  TelemetryStore store{dir.path() / "data"};
  // For a store rooted at dir/data this is the same folder as reference_dir.
  fs::path legacy() const { return dir.path() / "laps"; }

  void write_legacy(const std::string& stem, const LapData& lap) {
    fs::create_directories(legacy());
    const std::string name = stem + ".json";
    // The name goes through a u8string, so a non-ASCII stem is taken as UTF-8 whatever the
    // platform's narrow encoding.
    write_file_atomic(legacy() / std::u8string(name.begin(), name.end()), lap_document_text(lap));
  }
};

// Without the legacy folder the import reports 0 and does not fail.
TEST_F(LegacyImport, NothingToDoWithoutTheFolder) { EXPECT_EQ(store.import_legacy_laps(), 0); }

TEST_F(LegacyImport, ImportsOnceWithLabelAndPilot) {
  write_legacy("Interlagos__GT3", make_lap("Interlagos", 91.4, 1765771200.9));
  write_legacy("Aut\u00f3dromo__GT3", make_lap("Aut\u00f3dromo", 137.25, 1765771300.0));
  write_file_atomic(legacy() / "broken.json", "{not json");
  write_file_atomic(legacy() / "notes.txt", "ignored");

  // Only the two lap documents count; broken.json and notes.txt are left out without an error.
  EXPECT_EQ(store.import_legacy_laps("p1"), 2);
  const auto laps = store.list_laps();
  ASSERT_EQ(laps.size(), 2u);
  std::vector<std::string> labels;
  for (const LapSummary& lap : laps) {
    EXPECT_EQ(lap.pilot_id, "p1");
    labels.push_back(lap.label);
  }
  std::sort(labels.begin(), labels.end());
  EXPECT_EQ(labels, (std::vector<std::string>{"Import \xc2\xb7 Aut\u00f3dromo__GT3",
                                              "Import \xc2\xb7 Interlagos__GT3"}));

  // A second run finds both laps already in the library.
  EXPECT_EQ(store.import_legacy_laps("p1"), 0);
  EXPECT_EQ(store.list_laps().size(), 2u);
}

TEST_F(LegacyImport, SameSignatureInOneRunImportsBoth) {
  // Signatures round the time to milliseconds and cut the creation time to seconds.
  write_legacy("a", make_lap("T", 91.4001, 1765771200.1));
  write_legacy("b", make_lap("T", 91.4, 1765771200.7));
  EXPECT_EQ(store.import_legacy_laps(), 2);
  EXPECT_EQ(store.import_legacy_laps(), 0);
}

TEST_F(LegacyImport, LapsAlreadyInTheLibraryAreNotImported) {
  // The library already holds T at 91.4 s created at ….5. File t has the same signature (91.4004 →
  // 91.400, ….2 → the same second) and is skipped; u has another track and is imported, so the
  // count is 1.
  store.save_lap(make_lap("T", 91.4, 1765771200.5));
  write_legacy("t", make_lap("T", 91.4004, 1765771200.2));
  write_legacy("u", make_lap("U", 91.4, 1765771200.5));
  EXPECT_EQ(store.import_legacy_laps(), 1);
}

// An older file that lacks a member the signature reads (its copy gets the reader's default, the
// creation time of the import among them) is known by its contents: imported once, however often
// the panel's button is pressed.
TEST_F(LegacyImport, FilesWithoutCreationTimeOrNamesAreImportedOnce) {
  const struct {
    const char* stem;
    std::vector<const char*> missing;
  } cases[] = {
      {"no-created-at", {"created_at"}},
      {"no-track", {"track", "created_at"}},
      {"no-car", {"car"}},
      {"bare", {"created_at", "max_speed_kmh", "events"}},
  };
  LapData lap = make_lap("T", 91.4, 1765771200.5);
  // A second sample gives the files more contents than the signature members alone.
  lap.samples.push_back(Sample{250.0, 3.1, 180.0, 0.5, 0.2, -0.1, 4, 7000.0});
  fs::create_directories(legacy());
  for (const auto& c : cases) {
    rapidjson::Document document = json::parse(lap_document_text(lap));
    // Removes the listed members before writing, so the copy falls back to the reader's defaults
    // for them.
    for (const char* member : c.missing) document.RemoveMember(member);
    write_file_atomic(legacy() / (std::string(c.stem) + ".json"),
                      json::write(document, json::Layout::OneLineAscii));
    // Adding one second to the time makes each file a different lap.
    lap.lap_time_s += 1.0;  // each file a lap of its own
  }
  EXPECT_EQ(store.import_legacy_laps(), 4);
  // Repeated presses find every file already imported.
  for (int click = 2; click <= 4; ++click) {
    EXPECT_EQ(store.import_legacy_laps(), 0) << "click " << click;
  }
  EXPECT_EQ(store.list_laps().size(), 4u);

  // A lap of other contents without a creation time is still new.
  rapidjson::Document other = json::parse(lap_document_text(make_lap("T", 80.0, 0.0)));
  other.RemoveMember("created_at");
  write_file_atomic(legacy() / "other.json", json::write(other, json::Layout::OneLineAscii));
  EXPECT_EQ(store.import_legacy_laps(), 1);
  EXPECT_EQ(store.import_legacy_laps(), 0);
}

TEST_F(LegacyImport, ADocumentThatDoesNotFitEndsTheImport) {
  fs::create_directories(legacy());
  // Valid JSON whose sample does not fit a lap throws instead of being skipped like a parse
  // failure.
  write_file_atomic(legacy() / "bad.json", R"({"track": "T", "samples": [{"rpm": 1.0}]})");
  EXPECT_THROW(store.import_legacy_laps(), StoreError);
  // The error says what is wrong with the file.
  struct Case {
    const char* text;
    const char* says;
  };
  // Each text must fail with a message containing the given phrase.
  for (const Case& c : {Case{R"({"track": "T", "lap_time_s": null})", "time that is not a number"},
                        Case{"[1, 2, 3]", "not a JSON object"}}) {
    write_file_atomic(legacy() / "bad.json", c.text);
    try {
      store.import_legacy_laps();
      ADD_FAILURE() << c.text << ": imported";
    } catch (const StoreError& e) {
      EXPECT_NE(std::string(e.what()).find(c.says), std::string::npos) << e.what();
    }
  }
}

}  // namespace
}  // namespace pistaro
