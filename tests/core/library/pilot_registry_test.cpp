/*
 * Tests the store's pilot registry, a JSON array at pilots_path with one object per pilot, along
 * with label_names_pilot, pilot_from_dict and to_dict. A new store creates its laps folder and an
 * empty registry. Creating a pilot trims its texts, falls back to a default name and splits the
 * Steam input into a URL and an id; listing sorts by the full lower-case name and keeps creation
 * order on ties; an update keeps the id, the creation time and the stored position. Invalid UTF-8
 * or a corrupt registry makes calls throw StoreError without writing, and unknown ids leave the
 * file and its time unchanged.
 */
#include <gtest/gtest.h>

#include <algorithm>
#include <filesystem>
#include <string>

#include "core/json/json_reader.h"
#include "core/json/json_writer.h"
#include "core/library/storage.h"
#include "core/library/store_detail.h"
#include "core/util/atomic_file.h"
#include "test_support/temp_dir.h"

namespace pistaro {
namespace {

namespace fs = std::filesystem;

std::string fixture(const char* name) {
  return read_whole_file(fs::path(PISTARO_TEST_FIXTURES) / "formats" / name);
}

// Pilot names in listing order.
std::vector<std::string> names(const std::vector<Pilot>& pilots) {
  std::vector<std::string> out;
  for (const Pilot& pilot : pilots) out.push_back(pilot.name);
  return out;
}

class PilotRegistry : public testing::Test {
 protected:
  TempDir dir;
  TelemetryStore store{dir.path() / "data"};
  // The registry's raw text, so tests can compare it byte for byte.
  std::string registry() const { return read_whole_file(store.pilots_path()); }
};

TEST_F(PilotRegistry, FreshRootHasFoldersAndEmptyRegistry) {
  EXPECT_TRUE(fs::is_directory(store.laps_dir()));
  EXPECT_EQ(store.laps_dir(), dir.path() / "data" / "laps");
  // The reference folder lies beside the root, not inside it.
  EXPECT_EQ(store.reference_dir(), dir.path() / "laps");
  EXPECT_EQ(registry(), fixture("pilots-empty.json"));
  EXPECT_TRUE(store.list_pilots().empty());
  EXPECT_TRUE(store.list_laps().empty());
  // A second store over the same root keeps the registry.
  store.create_pilot("Alice");
  // A trailing separator on the root must not change which folder counts as its parent.
  TelemetryStore again(dir.path() / "data/");
  EXPECT_EQ(again.list_pilots().size(), 1u);
  EXPECT_EQ(again.reference_dir(), dir.path() / "laps");
}

TEST_F(PilotRegistry, CreateTrimsParsesSteamAndListsByLowerCaseName) {
  // Surrounding spaces are trimmed from every text, and a bare Steam handle becomes a profile URL
  // plus the handle as steam_id.
  const Pilot bob = store.create_pilot("  bob ", " TurboKoala ", "  fast  ");
  store.create_pilot("Alice");
  const Pilot blank = store.create_pilot(" \t ");
  EXPECT_EQ(bob.name, "bob");
  EXPECT_EQ(bob.steam_url, "https://steamcommunity.com/id/TurboKoala");
  EXPECT_EQ(bob.steam_id, "TurboKoala");
  EXPECT_EQ(bob.notes, "fast");
  // A name of whitespace only falls back to the default name.
  EXPECT_EQ(blank.name, "Piloto");
  // created_at is wall-clock seconds, so it must lie within a minute of now.
  EXPECT_NEAR(bob.created_at, wall_clock_now(), 60.0);
  EXPECT_EQ(names(store.list_pilots()), (std::vector<std::string>{"Alice", "bob", "Piloto"}));
  EXPECT_EQ(store.get_pilot(bob.id), bob);
  EXPECT_FALSE(store.get_pilot("nobody").has_value());
}

// Both names lower to the same text, so the earlier pilot must stay first.
TEST_F(PilotRegistry, EqualNamesKeepCreationOrder) {
  const Pilot first = store.create_pilot("ana");
  const Pilot second = store.create_pilot("Ana");
  const auto pilots = store.list_pilots();
  ASSERT_EQ(pilots.size(), 2u);
  EXPECT_EQ(pilots[0].id, first.id);
  EXPECT_EQ(pilots[1].id, second.id);
}

TEST_F(PilotRegistry, NonAsciiNamesOrderByLowerCaseCodePoints) {
  // é (U+00E9) sorts after z by code point, and É lowers to é; élodie then precedes émilie because
  // l comes before m.
  store.create_pilot("\xc3\x89milie");  // Émilie
  store.create_pilot("zoe");
  store.create_pilot("\xc3\xa9lodie");  // élodie
  EXPECT_EQ(names(store.list_pilots()),
            (std::vector<std::string>{"zoe", "\xc3\xa9lodie", "\xc3\x89milie"}));
}

// Capitals that a partial mapping missed: each pair is created in the wrong order and must be
// listed by its full lower case.
TEST_F(PilotRegistry, NamesOrderByTheFullLowerCase) {
  const struct {
    const char* first;
    const char* second;
  } cases[] = {
      {"\u0130b", "\u0131a"},  // İ lowers to i + dot, before dotless ı
      {"\u0219a", "\u0218b"},  // ș before Ș
      {"\u0491a", "\u0490b"},  // ґ before Ґ
      {"\u03aca", "\u0386b"},  // ά before Ά
      {"\uff5aa", "\uff3ab"},  // full-width z before full-width Z
  };
  // Each pair is created second-first, so creation order alone would list them the wrong way
  // round.
  for (const auto& c : cases) {
    store.create_pilot(c.second);
    store.create_pilot(c.first);
  }
  const std::vector<std::string> listed = names(store.list_pilots());
  for (const auto& c : cases) {
    const auto first = std::find(listed.begin(), listed.end(), c.first);
    const auto second = std::find(listed.begin(), listed.end(), c.second);
    ASSERT_TRUE(first != listed.end() && second != listed.end());
    EXPECT_LT(first - listed.begin(), second - listed.begin()) << c.first << " / " << c.second;
  }
}

// Texts that are not UTF-8 are refused before anything is written; they are never cut down.
TEST_F(PilotRegistry, InvalidUtf8IsRefusedAndNothingIsWritten) {
  const Pilot ana = store.create_pilot("Ana");
  const std::string before = registry();
  EXPECT_THROW(store.create_pilot("ab\xff"
                                  "c"),
               StoreError);
  // The notes end inside a two-byte sequence.
  EXPECT_THROW(store.create_pilot("abc", "", "n\xc3"), StoreError);
  PilotChanges bad_name;
  bad_name.name =
      "ab\xff"
      "c";
  EXPECT_THROW(store.update_pilot(ana.id, bad_name), StoreError);
  PilotChanges bad_notes;
  // An encoded surrogate, which is not valid UTF-8.
  bad_notes.notes = "\xed\xa0\x80";
  EXPECT_THROW(store.update_pilot(ana.id, bad_notes), StoreError);
  // None of the refused calls changed the file.
  EXPECT_EQ(registry(), before);
  // Separators that str.strip() removes are trimmed from names.
  EXPECT_EQ(store.create_pilot("\x1c\x1f Bia \x1e").name, "Bia");
}

TEST_F(PilotRegistry, UpdateRules) {
  const Pilot original = store.create_pilot("Carla", "76561198000000000", "old");
  const Pilot other = store.create_pilot("Dora");

  // A blank name keeps the old one, and nullopt leaves steam and notes as they were.
  auto updated =
      store.update_pilot(original.id, {.name = "  ", .steam = std::nullopt, .notes = std::nullopt});
  ASSERT_TRUE(updated);
  EXPECT_EQ(updated->name, "Carla");
  EXPECT_EQ(updated->steam_id, "76561198000000000");
  EXPECT_EQ(updated->notes, "old");

  // An empty steam clears both the URL and the id; notes of a single space become empty.
  updated = store.update_pilot(original.id, {.name = " Carla B ", .steam = "", .notes = " "});
  ASSERT_TRUE(updated);
  EXPECT_EQ(updated->name, "Carla B");
  EXPECT_EQ(updated->steam_url, "");
  EXPECT_EQ(updated->steam_id, "");
  EXPECT_EQ(updated->notes, "");
  EXPECT_EQ(updated->id, original.id);
  EXPECT_EQ(updated->created_at, original.created_at);

  // Stays in its place in the stored order.
  const rapidjson::Document stored = json::parse(registry());
  ASSERT_EQ(stored.Size(), 2u);
  EXPECT_STREQ(stored[0]["id"].GetString(), original.id.c_str());
  EXPECT_STREQ(stored[1]["id"].GetString(), other.id.c_str());
  EXPECT_EQ(store.get_pilot(original.id), updated);
}

TEST_F(PilotRegistry, UnknownIdsLeaveTheFileUntouched) {
  store.create_pilot("Eva");
  // The file time is moved back an hour, so any rewrite would show in the time as well as the
  // text.
  const auto before_time = fs::last_write_time(store.pilots_path()) - std::chrono::hours(1);
  fs::last_write_time(store.pilots_path(), before_time);
  const std::string before = registry();

  EXPECT_FALSE(store.update_pilot("nobody", {.name = "X"}).has_value());
  EXPECT_FALSE(store.delete_pilot("nobody"));
  EXPECT_EQ(registry(), before);
  EXPECT_EQ(fs::last_write_time(store.pilots_path()), before_time);
}

TEST_F(PilotRegistry, DeleteRemovesEveryPilotWithTheId) {
  const Pilot eva = store.create_pilot("Eva");
  EXPECT_TRUE(store.delete_pilot(eva.id));
  // After the only pilot is removed, the file matches the empty-registry fixture exactly.
  EXPECT_FALSE(store.get_pilot(eva.id).has_value());
  EXPECT_EQ(registry(), fixture("pilots-empty.json"));
}

TEST_F(PilotRegistry, ReadsAndRewritesTheFixtureByteForByte) {
  // The fixture is written directly and read back, including non-ASCII names, escaped newlines and
  // quotes, and a fractional creation time.
  write_file_atomic(store.pilots_path(), fixture("pilots.json"));
  const auto pilots = store.list_pilots();
  ASSERT_EQ(pilots.size(), 2u);
  EXPECT_EQ(pilots[0].name, "alice");
  EXPECT_EQ(pilots[1].name, "Jo\xc3\xa3o \xc3\x81vila");
  EXPECT_EQ(pilots[1].notes, "linha 1\nlinha \"2\"");
  EXPECT_EQ(pilots[1].created_at, 1765771200.5);

  // Updating with the name it already has must rewrite exactly the same bytes.
  ASSERT_TRUE(store.update_pilot("3f2a9c1b7d4e", {.name = "Jo\xc3\xa3o \xc3\x81vila"}));
  EXPECT_EQ(registry(), fixture("pilots.json"));
}

TEST_F(PilotRegistry, CorruptRegistryFailsEveryCallAndStaysAsItIs) {
  for (const std::string& corrupt :
       {std::string("[{\"id\": \"a\""), std::string("[{\"name\": \"no id\"}]"),
        std::string("{\"id\": \"a\"}"), std::string("[\"\xff\"]"),
        std::string("[{\"id\": \"a\", \"created_at\": \"yesterday\"}]")}) {
    write_file_atomic(store.pilots_path(), corrupt);
    EXPECT_THROW(store.list_pilots(), StoreError) << corrupt;
    EXPECT_THROW(store.get_pilot("a"), StoreError) << corrupt;
    EXPECT_THROW(store.create_pilot("Eva"), StoreError) << corrupt;
    EXPECT_THROW(store.update_pilot("a", {.name = "Eva"}), StoreError) << corrupt;
    EXPECT_THROW(store.delete_pilot("a"), StoreError) << corrupt;
    // Every failing call leaves the corrupt text as it was.
    EXPECT_EQ(registry(), corrupt);
  }
  // A missing registry is an error, and reading does not create it again.
  fs::remove(store.pilots_path());
  EXPECT_THROW(store.list_pilots(), StoreError);
  EXPECT_FALSE(fs::exists(store.pilots_path()));
}

// A pilot takes only laps whose label's pilot part is the pilot's name: not a longer name that
// begins with it ("-" and "_" are letters of names), nor a track's laps saved without a pilot.
TEST(LabelNamesPilot, MatchesTheWholePilotPartOnly) {
  const struct {
    const char* label;
    const char* track;
    double lap_time_s;
    const char* pilot;
    bool names;
  } cases[] = {
      {"Ana \u00b7 Interlagos", "Interlagos", 91.4, "Ana", true},
      {"  ANA  \u00b7 Interlagos", "Interlagos", 91.4, "ana", true},
      {"Ana\u00b7Spa", "Spa", 91.4, "Ana", true},
      {"Ana", "Spa", 91.4, "Ana", true},  // a label that is the name alone
      {"Ana-Maria \u00b7 Interlagos", "Interlagos", 91.4, "Ana", false},
      {"Ana_Maria \u00b7 Interlagos", "Interlagos", 91.4, "Ana", false},
      {"Ana Maria \u00b7 Interlagos", "Interlagos", 91.4, "Ana", false},
      {"Ana-Maria \u00b7 Interlagos", "Interlagos", 91.4, "Ana-Maria", true},
      {"Anabela \u00b7 Interlagos", "Interlagos", 91.4, "Ana", false},
      {"Bruno \u00b7 Ana", "Ana", 91.4, "Ana", false},
      // The library's own labels of laps without a pilot: track · time.
      {"Spa-Francorchamps \u00b7 1:31.400", "Spa-Francorchamps", 91.4, "Spa", false},
      {"Spa 1993 \u00b7 1:31.400", "Spa 1993", 91.4, "Spa", false},
      {"Spa \u00b7 1:31.400", "Spa", 91.4, "Spa", false},
      {"Spa \u00b7 --:--.---", "Spa", 0.0, "Spa", false},
      {"Spa \u00b7 Spa", "Spa", 91.4, "Spa", true},  // Spa's lap at Spa
      {"\u00c1LVARO \u00b7 Spa", "Spa", 91.4, "\u00c1lvaro", true},
      {"Ana \u00b7 Interlagos", "Interlagos", 91.4, "  ", false},
  };
  // Only the label, track and time are set, which is all the match uses.
  for (const auto& c : cases) {
    LapSummary lap;
    lap.label = c.label;
    lap.track = c.track;
    lap.lap_time_s = c.lap_time_s;
    EXPECT_EQ(label_names_pilot(lap, c.pilot), c.names) << c.label << " / " << c.pilot;
  }
}

TEST(PilotFromDict, DefaultsAndConversions) {
  const double before = wall_clock_now();
  // A missing name takes the default name, and a missing created_at takes the current time.
  Pilot pilot = pilot_from_dict(json::parse(R"({"id": "p1"})"));
  EXPECT_EQ(pilot.id, "p1");
  EXPECT_EQ(pilot.name, "Piloto");
  EXPECT_EQ(pilot.steam_url, "");
  EXPECT_GE(pilot.created_at, before);

  // Scalars that are not strings become their text (7 → "7", 12.5 → "12.5", true → "true"), null
  // becomes empty, and a padded numeric text is parsed as 12.5.
  pilot = pilot_from_dict(json::parse(
      R"({"id": 7, "name": 12.5, "steam_id": true, "notes": null, "created_at": " 12.5 "})"));
  EXPECT_EQ(pilot.id, "7");
  EXPECT_EQ(pilot.name, "12.5");
  EXPECT_EQ(pilot.steam_id, "true");
  EXPECT_EQ(pilot.notes, "");
  EXPECT_EQ(pilot.created_at, 12.5);

  // A missing id, or a created_at that is neither a number nor numeric text, throws.
  EXPECT_THROW(pilot_from_dict(json::parse(R"({"name": "x"})")), StoreError);
  EXPECT_THROW(pilot_from_dict(json::parse(R"({"id": "x", "created_at": [1]})")), StoreError);
}

TEST(PilotToDict, SixMembersInFieldOrder) {
  // Aggregate order is id, name, steam_url, steam_id, created_at, notes, and the writer emits
  // members in that order, with 1.0 keeping its decimal point.
  const Pilot pilot{"id1", "N", "u", "s", 1.0, "n"};
  EXPECT_EQ(
      json::write(to_dict(pilot), json::Layout::OneLineAscii),
      R"({"id": "id1", "name": "N", "steam_url": "u", "steam_id": "s", "created_at": 1.0, "notes": "n"})");
}

}  // namespace
}  // namespace pistaro
