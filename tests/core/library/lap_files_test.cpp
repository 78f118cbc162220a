/*
 * Tests how TelemetryStore keeps its lap library as one JSON file per id in laps_dir. It covers
 * saving, listing summaries newest file first with exact filters, reading a lap back whole, raw or
 * as a summary, reassigning a pilot and deleting. Each test gets a fresh store over a temporary
 * directory. The fixture's save helper stores a lap under a chosen id and then moves the file's
 * modification time back by age_s seconds, which is the order the listing follows. Broken,
 * non-object and hand-written files sit beside saved ones: listing skips what it cannot read, the
 * single-lap getters throw StoreError, and ids that could name a path outside the folder are
 * refused.
 */
#include <gtest/gtest.h>

#include <chrono>
#include <cmath>
#include <filesystem>
#include <optional>
#include <string>

#include "core/analysis/lap_document.h"
#include "core/json/json_reader.h"
#include "core/library/storage.h"
#include "core/library/store_detail.h"
#include "core/util/atomic_file.h"
#include "test_support/temp_dir.h"

namespace pistaro {
namespace {

namespace fs = std::filesystem;

// Reads a fixture from the formats folder under the directory the build passes in
// PISTARO_TEST_FIXTURES.
std::string fixture(const char* name) {
  return read_whole_file(fs::path(PISTARO_TEST_FIXTURES) / "formats" / name);
}

// Builds a small lap with a fixed creation time and maximum speed, samples whose values grow with
// their index, and exactly one lift-off event, so a summary of it has event_count 1.
LapData make_lap(std::string track, std::string car, double lap_time_s, int samples = 3) {
  LapData lap;
  lap.track = std::move(track);
  lap.car = std::move(car);
  lap.lap_time_s = lap_time_s;
  lap.created_at = 1765771200.25;
  lap.max_speed_kmh = 200.0;
  for (int i = 0; i < samples; ++i) {
    lap.samples.push_back(Sample{i * 1.5, i * 0.1, 100.0 + i, 1.0, 0.0, 0.0, 3, 6000.0});
  }
  lap.events.push_back(PilotEvent{EventKind::LIFT_OFF, 1.0, 0.1, 100.0, 0.0, 0.0});
  return lap;
}

// Collects the ids in the order the listing returned them, so a whole order can be checked with
// one comparison.
std::vector<std::string> ids(const std::vector<LapSummary>& laps) {
  std::vector<std::string> out;
  for (const LapSummary& lap : laps) out.push_back(lap.id);
  return out;
}

class LapFiles : public testing::Test {
 protected:
  TempDir dir;
  // The store is rooted at a data subfolder of the temporary directory, and laps_dir lies inside
  // that root.
  TelemetryStore store{dir.path() / "data"};

  // Where a lap with this id is stored; tests also write broken or hand-made files here directly,
  // bypassing save_lap.
  fs::path file(std::string_view id) const {
    return store.laps_dir() / (std::string(id) + ".json");
  }

  // Saves with an empty label under the given id and pilot, then moves the file's time back: age_s
  // 300 makes it look five minutes old, so it lists after a file saved with age_s 100.
  LapSummary save(const LapData& lap, std::string id, std::string pilot = "", int age_s = 0) {
    const LapSummary summary = store.save_lap(lap, {.pilot_id = pilot, .label = "", .lap_id = id});
    fs::last_write_time(file(id), fs::file_time_type::clock::now() - std::chrono::seconds(age_s));
    return summary;
  }
};

// Parsing the format fixture and saving it with a fixed pilot, label and id must reproduce the
// library fixture exactly, so any change in member order, number format or escaping fails here.
TEST_F(LapFiles, WritesTheLibraryFileOfTheFixtureByteForByte) {
  const LapData lap = parse_lap_document(fixture("lap-document.json"));
  const LapSummary summary =
      store.save_lap(lap, {.pilot_id = "9f8e7d6c5b4a",
                           .label = "TurboKoala \xc2\xb7 Aut\xc3\xb3"
                                    "dromo \xc2\xb7 S\xc3\xa3o Paulo \"Interlagos\"",
                           .lap_id = "0a1b2c3d4e5f"});
  EXPECT_EQ(read_whole_file(file("0a1b2c3d4e5f")), fixture("library-lap.json"));
  EXPECT_EQ(summary.id, "0a1b2c3d4e5f");
  EXPECT_EQ(summary.pilot_id, "9f8e7d6c5b4a");
  EXPECT_EQ(summary.sample_count, 4);
  EXPECT_EQ(summary.event_count, 4);

  // The listing reads the same summary back (this file holds NaN: the full reader's path).
  const auto listed = store.list_laps();
  ASSERT_EQ(listed.size(), 1u);
  EXPECT_EQ(listed[0].label, summary.label);
  EXPECT_EQ(listed[0].track, lap.track);
  EXPECT_EQ(listed[0].lap_time_s, 91.4);
  EXPECT_EQ(listed[0].created_at, lap.created_at);
  EXPECT_EQ(listed[0].sample_count, 4);

  const std::optional<LapData> back = store.get_lap("0a1b2c3d4e5f");
  ASSERT_TRUE(back);
  EXPECT_EQ(back->track, lap.track);
  ASSERT_EQ(back->samples.size(), lap.samples.size());
  // The fixture's third sample has a NaN rpm, which has to survive writing and reading back.
  EXPECT_TRUE(std::isnan(back->samples[2].rpm));
  EXPECT_EQ(back->samples[1], lap.samples[1]);
}

TEST_F(LapFiles, DefaultLabelAndFreshId) {
  // Without options save_lap builds the label from the track and time and generates the id.
  const LapSummary timed = store.save_lap(make_lap("X", "C", 91.4));
  const LapSummary untimed = store.save_lap(make_lap("X", "C", 0.0));
  // 91.4 s is written as 1:31.400 (1 minute and 31.400 seconds); a time of 0.0 gets the dashed
  // placeholder instead.
  EXPECT_EQ(timed.label, "X \xc2\xb7 1:31.400");
  EXPECT_EQ(untimed.label, "X \xc2\xb7 --:--.---");
  // Generated ids are 12 characters, and two saves in a row must not get the same one.
  EXPECT_EQ(timed.id.size(), 12u);
  EXPECT_NE(timed.id, untimed.id);
  EXPECT_TRUE(fs::exists(file(timed.id)));
  // The raw document shows that the default label is written into the file and that a lap saved
  // without a pilot stores an empty pilot_id rather than leaving the member out.
  const auto raw = library_detail::get_lap_raw(store, timed.id);
  ASSERT_TRUE(raw);
  EXPECT_STREQ((*raw)["label"].GetString(), "X \xc2\xb7 1:31.400");
  EXPECT_STREQ((*raw)["pilot_id"].GetString(), "");
}

// What the web panel shows of one lap: the listing's own summary of the file and its document.
TEST_F(LapFiles, StoredLapIsTheListedSummaryWithTheLap) {
  // Five samples and one event, so the summary must count 5 and 1.
  const LapData lap = make_lap("Spa", "Car", 91.4, 5);
  save(lap, "one", "p1");
  const std::optional<StoredLap> stored = store.get_stored_lap("one");
  ASSERT_TRUE(stored);
  const std::vector<LapSummary> listed = store.list_laps();
  ASSERT_EQ(listed.size(), 1u);
  const LapSummary& summary = stored->summary;
  EXPECT_EQ(summary.id, "one");
  EXPECT_EQ(summary.pilot_id, "p1");
  EXPECT_EQ(summary.label, listed[0].label);
  EXPECT_EQ(summary.track, "Spa");
  EXPECT_EQ(summary.car, "Car");
  EXPECT_EQ(summary.lap_time_s, 91.4);
  EXPECT_EQ(summary.sample_count, 5);
  EXPECT_EQ(summary.event_count, 1);
  // Comparing the serialized texts catches any member that differs, not just the ones checked by
  // hand.
  EXPECT_EQ(lap_document_text(stored->lap), lap_document_text(lap));
  // The summary alone must agree with the one that came with the lap.
  const std::optional<LapSummary> alone = store.get_lap_summary("one");
  ASSERT_TRUE(alone);
  EXPECT_EQ(alone->label, summary.label);
  EXPECT_EQ(alone->pilot_id, "p1");
  EXPECT_EQ(alone->sample_count, 5);
}

TEST_F(LapFiles, SavingUnderAnExistingIdReplacesTheFile) {
  save(make_lap("A", "C", 80.0), "same");
  // The second save overwrites the first file, so only the second lap's track is listed.
  save(make_lap("B", "C", 81.0), "same");
  const auto laps = store.list_laps();
  ASSERT_EQ(laps.size(), 1u);
  EXPECT_EQ(laps[0].track, "B");
}

TEST_F(LapFiles, ListsNewestFileFirst) {
  // Saved in an order that is neither by age nor by name, so only sorting by file time gives
  // newest, middle, old.
  save(make_lap("T", "C", 80.0), "old", "", 300);
  save(make_lap("T", "C", 80.0), "newest", "", 0);
  save(make_lap("T", "C", 80.0), "middle", "", 100);
  EXPECT_EQ(ids(store.list_laps()), (std::vector<std::string>{"newest", "middle", "old"}));
}

TEST_F(LapFiles, LargeLibraryKeepsOrderAndSkipsBrokenFiles) {
  // Enough files for the listing to share them out among several readers.
  std::vector<std::string> expected;
  // 150 ids; those with i % 7 == 3 (3, 10, 17 … 143, 21 in all) become truncated JSON, and the
  // other 129 are valid. Since each age equals the index, the expected order is ascending i
  // without the broken ones.
  for (int i = 0; i < 150; ++i) {
    const std::string id = "lap" + std::to_string(i);
    if (i % 7 == 3) {
      write_file_atomic(file(id), "{\"id\": ");
      // Broken files are aged like their neighbours, so skipping them must not disturb the order
      // of the valid files around them.
      fs::last_write_time(file(id), fs::file_time_type::clock::now() - std::chrono::seconds(i));
    } else {
      save(make_lap("T", "C", 80.0, 1), id, "", i);
      expected.push_back(id);
    }
  }
  EXPECT_EQ(ids(store.list_laps()), expected);
}

TEST_F(LapFiles, FiltersCompareExactlyAndEmptyMeansNone) {
  // The tracks differ only in case, so an exact comparison must tell them apart.
  save(make_lap("Interlagos", "F3", 80.0), "a", "p1", 30);
  save(make_lap("interlagos", "F3", 80.0), "b", "p2", 20);
  save(make_lap("Interlagos", "GT3", 80.0), "c", "", 10);
  // A member that is not a string never equals a filter text.
  write_file_atomic(file("d"), R"({"id": "d", "pilot_id": 1, "track": "Interlagos", "car": "F3"})");
  // The hand-written file is the oldest, so it lists last.
  fs::last_write_time(file("d"), fs::file_time_type::clock::now() - std::chrono::seconds(40));

  EXPECT_EQ(ids(store.list_laps()), (std::vector<std::string>{"c", "b", "a", "d"}));
  // A filter whose members are all empty strings selects the same as no filter.
  EXPECT_EQ(ids(store.list_laps({.pilot_id = "", .track = "", .car = ""})),
            (std::vector<std::string>{"c", "b", "a", "d"}));
  // b is left out because its track is lower case; d is kept because its track is text equal to
  // the filter.
  EXPECT_EQ(ids(store.list_laps({.track = "Interlagos"})),
            (std::vector<std::string>{"c", "a", "d"}));
  EXPECT_EQ(ids(store.list_laps({.track = "Interlagos", .car = "F3"})),
            (std::vector<std::string>{"a", "d"}));
  EXPECT_EQ(ids(store.list_laps({.pilot_id = "p2"})), (std::vector<std::string>{"b"}));
  // d's pilot_id is the number 1, which does not match the text "1".
  EXPECT_EQ(ids(store.list_laps({.pilot_id = "1"})), (std::vector<std::string>{}));
}

TEST_F(LapFiles, IdsThatAreNotLapIdsNeverReachTheDisk) {
  // Files that a path built from these ids would name.
  write_file_atomic(dir.path() / "data" / "x.json", R"({"id": "x"})");
  write_file_atomic(store.laps_dir() / "a.json.json", R"({"id": "a.json"})");
  // Every lookup by id must answer "not found" for these, including the empty id and an absolute
  // path.
  for (const char* bad : {"../x", "a/b", "", "..", "a.json", "/tmp/x", "..\\x"}) {
    EXPECT_FALSE(store.get_lap(bad).has_value()) << bad;
    EXPECT_FALSE(library_detail::get_lap_raw(store, bad).has_value()) << bad;
    EXPECT_FALSE(store.assign_lap_pilot(bad, "p").has_value()) << bad;
    EXPECT_FALSE(store.delete_lap(bad)) << bad;
  }
  for (const char* bad : {"../x", "a/b", "..", "a.json"}) {
    // Saving under such an id throws instead of writing anything.
    EXPECT_THROW(store.save_lap(make_lap("T", "C", 1.0), {.lap_id = bad}), StoreError) << bad;
  }
  // The decoy files are untouched; a.json.json is still a valid object, so it is the one lap
  // listed.
  EXPECT_EQ(read_whole_file(dir.path() / "data" / "x.json"), R"({"id": "x"})");
  EXPECT_TRUE(fs::exists(store.laps_dir() / "a.json.json"));
  EXPECT_EQ(store.list_laps().size(), 1u);
}

TEST_F(LapFiles, UnreadableFilesAreSkippedByListingAndFailOnGet) {
  save(make_lap("T", "C", 80.0), "good");
  const std::string valid = read_whole_file(file("good"));
  // One text per way a file can fail: a bad token, half of a valid file, a Latin-1 byte that is
  // not UTF-8, nothing at all, and an array.
  const std::vector<std::pair<std::string, std::string>> broken = {
      {"corrupt", "{\"track\": oops}"},
      {"truncated", valid.substr(0, valid.size() / 2)},
      {"latin1", "{\"track\": \"S\xe3o Paulo\", \"samples\": []}"},
      {"empty", ""},
      {"array", "[1, 2]"},
  };
  for (const auto& [id, text] : broken) write_file_atomic(file(id), text);
  // A folder whose name ends in .json must also be skipped by the listing.
  fs::create_directory(store.laps_dir() / "folder.json");

  EXPECT_EQ(ids(store.list_laps()), (std::vector<std::string>{"good"}));
  // A file that exists but cannot be read makes every getter throw, unlike a missing id, which
  // gives an empty result.
  for (const auto& [id, text] : broken) {
    EXPECT_THROW(store.get_lap(id), StoreError) << id;
    EXPECT_THROW(library_detail::get_lap_raw(store, id), StoreError) << id;
    EXPECT_THROW(store.get_stored_lap(id), StoreError) << id;
    EXPECT_THROW(store.get_lap_summary(id), StoreError) << id;
  }
  // Valid JSON that is not a lap document.
  write_file_atomic(file("odd"), R"({"samples": [{"distance_m": 1.0}]})");
  // The listing needs only an object, so odd is listed next to good.
  EXPECT_EQ(store.list_laps().size(), 2u);
  // Reading the whole lap rejects the document, so the full getters throw.
  EXPECT_THROW(store.get_lap("odd"), StoreError);
  EXPECT_THROW(store.get_stored_lap("odd"), StoreError);
  // Its summary needs only an object.
  const std::optional<LapSummary> odd = store.get_lap_summary("odd");
  ASSERT_TRUE(odd);
  EXPECT_EQ(odd->sample_count, 1);
  EXPECT_FALSE(store.get_lap_summary("missing").has_value());
  EXPECT_FALSE(store.get_lap_summary("a/b").has_value());
  EXPECT_FALSE(store.get_lap("missing").has_value());
  EXPECT_FALSE(store.get_stored_lap("missing").has_value());
  EXPECT_FALSE(store.get_stored_lap("../good").has_value());
  EXPECT_FALSE(library_detail::get_lap_raw(store, "missing").has_value());
}

TEST_F(LapFiles, AssignPilotRewritesKeepingEveryMember) {
  // Members out of the usual order, a nested extra member and an escaped character: reassigning
  // must change only the pilot_id value and leave every other byte as written.
  write_file_atomic(
      file("k"),
      R"({"track": "T", "extra": {"a": [1, 2.5]}, "pilot_id": "old", "car": "Jo\u00e3o"})");
  auto summary = store.assign_lap_pilot("k", "new");
  ASSERT_TRUE(summary);
  EXPECT_EQ(summary->pilot_id, "new");
  EXPECT_EQ(read_whole_file(file("k")),
            R"({"track": "T", "extra": {"a": [1, 2.5]}, "pilot_id": "new", "car": "Jo\u00e3o"})");

  write_file_atomic(file("m"), R"({"track": "T", "id": "m"})");
  summary = store.assign_lap_pilot("m", "p\xc2\xb7");
  ASSERT_TRUE(summary);
  EXPECT_EQ(read_whole_file(file("m")), R"({"track": "T", "id": "m", "pilot_id": "p\u00b7"})");
  // A missing id gives an empty result and creates no file.
  EXPECT_FALSE(store.assign_lap_pilot("missing", "p").has_value());
}

TEST_F(LapFiles, DeleteRemovesOnlyExistingFiles) {
  save(make_lap("T", "C", 80.0), "gone");
  // delete_lap reports true only when a file was removed, so deleting again gives false.
  EXPECT_TRUE(store.delete_lap("gone"));
  EXPECT_FALSE(fs::exists(file("gone")));
  EXPECT_FALSE(store.delete_lap("gone"));
}

TEST(LapSummary, EmptyObjectAndConversions) {
  // An empty object yields empty strings and zeros rather than failing.
  LapSummary summary = library_detail::lap_summary(json::parse("{}"));
  EXPECT_EQ(summary.id, "");
  EXPECT_EQ(summary.track, "");
  EXPECT_EQ(summary.lap_time_s, 0.0);
  EXPECT_EQ(summary.created_at, 0.0);
  EXPECT_EQ(summary.sample_count, 0);
  EXPECT_EQ(summary.event_count, 0);

  // null members fall back to defaults, the text "91.4" converts to the number, samples are
  // counted by array length whatever their contents, and null events count as 0.
  summary = library_detail::lap_summary(json::parse(
      R"({"id": null, "label": "", "lap_time_s": "91.4", "max_speed_kmh": null,
          "samples": [{}, {}], "events": null})"));
  EXPECT_EQ(summary.id, "");
  EXPECT_EQ(summary.lap_time_s, 91.4);
  EXPECT_EQ(summary.max_speed_kmh, 0.0);
  EXPECT_EQ(summary.sample_count, 2);
  EXPECT_EQ(summary.event_count, 0);
}

}  // namespace
}  // namespace pistaro
