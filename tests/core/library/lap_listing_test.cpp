/*
 * Checks that LapListing, kept alive across calls over laps_dir, always lists what
 * TelemetryStore::list_laps lists. The comparison runs for a set of filters after each kind of
 * change to the folder: new laps, a pilot reassignment, a deletion, broken and mended files, a
 * file of another kind, members that are not text and a document that is not an object. Every save
 * gets its own file time, a minute later than the one before.
 */
#include "core/library/lap_listing.h"

#include <gtest/gtest.h>

#include <chrono>
#include <filesystem>

#include "core/library/storage.h"
#include "core/util/atomic_file.h"
#include "test_support/temp_dir.h"
#include "web/synthetic_laps.h"

namespace pistaro {
namespace {

// Joins each id with its pilot, so a listing that still shows the old pilot after an assignment is
// caught, not only wrong or missing ids.
std::vector<std::string> ids(const std::vector<LapSummary>& laps) {
  std::vector<std::string> out;
  for (const auto& l : laps) out.push_back(l.id + "/" + l.pilot_id);
  return out;
}

// A listing kept from call to call must stay the store's fresh list through every kind of change.
TEST(LapListing, KeptListingListsWhatTheStoreListsThroughChanges) {
  TempDir dir;
  TelemetryStore store(dir.path());
  LapListing cache(store.laps_dir());
  // The filters cover none, pilot, track or car alone, all empty, a combination nothing matches,
  // and the text "5", which must not match odd.json's numeric track.
  const std::vector<LapFilter> filters = {
      {},           {"p1", {}, {}},       {{}, "Spa", {}}, {{}, {}, "B"},
      {"", "", ""}, {"p2", "Monza", "A"}, {{}, "5", {}}};
  auto same = [&](const char* when) {
    for (const LapFilter& f : filters) {
      EXPECT_EQ(ids(cache.list(f)), ids(store.list_laps(f))) << when;
    }
  };
  auto lap = [](const std::string& track, const std::string& car) {
    testing::SyntheticLapRecipe recipe;
    recipe.track = track;
    recipe.car = car;
    recipe.sample_count = 120;
    return testing::synthetic_lap(recipe);
  };
  const auto now = std::filesystem::file_time_type::clock::now();
  int minute = 0;
  // The first save's file is 59 minutes old, the next 58 and so on, so laps list newest saved
  // first and every write has a distinct time.
  auto save = [&](const LapData& l, const std::string& pilot, const std::string& id) {
    store.save_lap(l, {.pilot_id = pilot, .label = {}, .lap_id = id});
    std::filesystem::last_write_time(store.laps_dir() / (id + ".json"),
                                     now - std::chrono::minutes(60 - ++minute));
  };
  same("empty");
  save(lap("Spa", "A"), "p1", "l1");
  save(lap("Monza", "A"), "p2", "l2");
  save(lap("Spa", "B"), "", "l3");
  same("three laps");
  store.assign_lap_pilot("l1", "p2");
  same("after an assignment");
  store.delete_lap("l2");
  same("after a deletion");
  write_file_atomic(store.laps_dir() / "broken.json", "{nope");
  write_file_atomic(store.laps_dir() / "notes.txt", "{}");
  same("with a broken file and another kind of file");
  // The mended file is rewritten under the same name, so the listing must take up its new
  // contents.
  write_file_atomic(store.laps_dir() / "broken.json", R"({"id":"broken","track":"Spa"})");
  same("once the broken file is mended");
  write_file_atomic(store.laps_dir() / "odd.json", R"({"id":"odd","track":5,"pilot_id":null})");
  write_file_atomic(store.laps_dir() / "list.json", "[1, 2]");
  same("with members that are not text, and a document that is no object");
  save(lap("Monza", "A"), "p2", "l4");
  same("after a new lap");
}

}  // namespace
}  // namespace pistaro
