#include "core/library/reference_shelf.h"

#include <gtest/gtest.h>

#include <algorithm>
#include <atomic>
#include <cctype>
#include <filesystem>
#include <memory>
#include <set>
#include <string>
#include <thread>
#include <utility>
#include <vector>

#include "core/analysis/lap_document.h"
#include "core/util/atomic_file.h"
#include "core/util/sha256.h"
#include "test_support/temp_dir.h"

namespace pistaro {
namespace {

namespace fs = std::filesystem;

fs::path utf8(const std::string& name) { return fs::path(std::u8string(name.begin(), name.end())); }

// A lap of the pair that starts at the line, `count` samples over 4,000 m.
LapPtr lap_of(std::string track, std::string car, double lap_time, int count = 100) {
  auto lap = std::make_shared<LapData>();
  lap->track = std::move(track);
  lap->car = std::move(car);
  lap->lap_time_s = lap_time;
  lap->created_at = 1.76e9 + lap_time;
  for (int i = 0; i < count; ++i) {
    lap->samples.push_back(Sample{i * 4000.0 / count, i * lap_time / count, 150.0});
  }
  return lap;
}

double stored_time(const fs::path& file) {
  return parse_lap_document(read_whole_file(file)).lap_time_s;
}

TEST(LegacyReferenceKey, BuildsFileSafeNames) {
  const std::string e_acute = "\xc3\xa9";
  std::string sixty_e;
  std::string forty_eight_e;
  for (int i = 0; i < 60; ++i) sixty_e += e_acute;
  for (int i = 0; i < 48; ++i) forty_eight_e += e_acute;
  const std::string sixty(50, 'a');
  std::string sixty_han;  // U+6F22, three bytes
  std::string forty_one_han;
  std::string sixty_four_byte;  // U+20000, a letter of four bytes
  for (int i = 0; i < 60; ++i) sixty_han += "\xe6\xbc\xa2";
  for (int i = 0; i < 41; ++i) forty_one_han += "\xe6\xbc\xa2";
  for (int i = 0; i < 60; ++i) sixty_four_byte += "\xf0\xa0\x80\x80";
  struct Case {
    std::string track, car, key;
  };
  const std::vector<Case> cases = {
      {"Demo Interlagos", "Stock Car Demo", "Demo_Interlagos__Stock_Car_Demo"},
      {"", "", "unknown__car"},
      {"", "GT3", "unknown__GT3"},
      {"a/b.c d", "x\\y:z", "a_b_c_d__x_y_z"},
      {"../../etc", "car", "______etc__car"},
      {"Caf" + e_acute, "k-9_x", "Caf" + e_acute + "__k-9_x"},
      // A combining mark and a symbol are replaced; digits of other scripts stay.
      {"e\xcc\x81", "\xe2\x82\xac\xd9\xa3", "e____\xd9\xa3"},
      // An emoji is one code point, hence one "_".
      {"\xf0\x9f\x98\x80", "c", "___c"},
      {sixty + " tail", "c", std::string(48, 'a') + "__c"},
      {sixty_e, "c", forty_eight_e + "__c"},
      // Letters of three bytes: the part stops at the last whole one within 124 bytes.
      {sixty_han, sixty_han, forty_one_han + "__" + forty_one_han},
  };
  for (const Case& c : cases) {
    EXPECT_EQ(legacy_reference_key(c.track, c.car), c.key) << c.track << " / " << c.car;
  }
  // Every key names a file the system can make: at most 255 bytes with ".json".
  TempDir dir;
  for (const std::string& name : {sixty_e, sixty_han, sixty_four_byte}) {
    const std::string file = legacy_reference_key(name, name) + ".json";
    EXPECT_LE(file.size(), 255u);
    write_file_atomic(dir.path() / std::filesystem::path(std::u8string(file.begin(), file.end())),
                      "{}");
  }
}

TEST(ReferenceKey, KeepsTheReadableNameAndAddsADigestOfTheExactNames) {
  // The key's form is what finds the files already written: it must not drift.
  EXPECT_EQ(reference_key("Demo Interlagos", "Stock Car Demo"),
            "Demo_Interlagos__Stock_Car_Demo.0b786b86ed869c38");
  EXPECT_EQ(ReferenceShelf::file_name("Aut\u00f3dromo Receita", "F\u00f3rmula Teste"),
            "Aut\u00f3dromo_Receita__F\u00f3rmula_Teste.4c9c9c0824bd5d30.json");
  EXPECT_EQ(reference_key("", ""), "unknown__car." + sha256_hex("0:", 16));
}

// Pairs that the old name folded into one file: punctuation, a combining accent against a symbol,
// letter case (one file on Windows), names cut at 48 letters or at 124 bytes, and a track and car
// whose boundary moves.
TEST(ReferenceKey, NoTwoPairsShareAFile) {
  const std::string long_a(60, 'a');
  std::string long_han;  // 60 letters of three bytes
  for (int i = 0; i < 60; ++i) long_han += "\xe6\xbc\xa2";
  struct Pair {
    std::string track, car;
  };
  const std::vector<std::vector<Pair>> groups = {
      {{"Spa 1993", "GT"}, {"Spa.1993", "GT"}, {"Spa/1993", "GT"}, {"Spa_1993", "GT"}},
      {{"Cafe\xcc\x81", "GT"}, {"Cafe!", "GT"}},
      {{"Spa", "GT3"}, {"SPA", "GT3"}, {"spa", "gt3"}},
      {{long_a + "x", "GT"}, {long_a + "y", "GT"}},
      {{long_han + "x", "GT"}, {long_han + "y", "GT"}},
      {{"", "GT"}, {"unknown", "GT"}},
      {{"Spa", ""}, {"Spa", "car"}},
      {{"Spa__a", "b"}, {"Spa", "a__b"}},
  };
  TempDir dir;
  ReferenceShelf shelf(dir.path() / "laps");
  const auto folded_case = [](std::string name) {
    std::transform(name.begin(), name.end(), name.begin(),
                   [](unsigned char c) { return static_cast<char>(std::tolower(c)); });
    return name;
  };
  std::vector<Pair> all;
  for (const auto& group : groups) {
    std::set<std::string> folded;
    for (const Pair& p : group) {
      // The old name folds the whole group into one file...
      EXPECT_EQ(folded_case(legacy_reference_key(p.track, p.car)),
                folded_case(legacy_reference_key(group[0].track, group[0].car)))
          << p.track << " / " << p.car;
      // ...the new one never, not even where the system folds case.
      const std::string name = ReferenceShelf::file_name(p.track, p.car);
      EXPECT_LE(name.size(), 255u) << p.track;
      EXPECT_TRUE(folded.insert(folded_case(name)).second) << p.track << " / " << p.car;
      all.push_back(p);
    }
  }
  // Each pair keeps its own lap, and reads back its own.
  for (std::size_t i = 0; i < all.size(); ++i) {
    ASSERT_EQ(shelf.keep(lap_of(all[i].track, all[i].car, 90.0 + static_cast<double>(i))),
              ShelfWrite::written)
        << all[i].track;
  }
  for (std::size_t i = 0; i < all.size(); ++i) {
    const LapPtr lap = shelf.load(all[i].track, all[i].car).lap;
    ASSERT_TRUE(lap) << all[i].track << " / " << all[i].car;
    EXPECT_EQ(lap->lap_time_s, 90.0 + static_cast<double>(i)) << all[i].track;
  }
}

TEST(ReferenceShelf, CreatesItsFolderWithParents) {
  TempDir dir;
  const auto laps = dir.path() / "a" / "b" / "laps";
  ReferenceShelf shelf(laps);
  EXPECT_TRUE(fs::is_directory(laps));
  ReferenceShelf again(laps);  // an existing folder is fine
  write_file_atomic(dir.path() / "file", "x");
  EXPECT_THROW(ReferenceShelf(dir.path() / "file" / "laps"), std::exception);
}

// Files written under the old name are still found, and used or replaced only when the track
// and car inside are the pair's.
TEST(ReferenceShelf, FindsFilesOfTheOldNameWhenTheyHoldThePair) {
  const std::string track = "Spa 1993";
  const std::string car = "GT";
  struct Case {
    const char* name;
    LapPtr old_file;      // what the file of the old name holds
    bool found;           // load() gives it
    double offered;       // a lap of the pair offered next
    double on_the_shelf;  // the pair's lap time after the offer
    bool old_file_stays;
  };
  const std::vector<Case> cases = {
      {"the pair's, slower", lap_of(track, car, 95.0), true, 93.0, 93.0, false},
      {"the pair's, faster", lap_of(track, car, 91.0), true, 93.0, 91.0, true},
      {"another pair's of the same old name", lap_of("Spa.1993", car, 91.0), false, 93.0, 93.0,
       true},
      {"another car's, case folded", lap_of(track, "gt", 91.0), false, 93.0, 93.0, true},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    TempDir dir;
    ReferenceShelf shelf(dir.path() / "laps");
    const fs::path old_file =
        dir.path() / "laps" / utf8(legacy_reference_key(track, car) + ".json");
    write_file_atomic(old_file, lap_document_text(*c.old_file));

    const StoredReference stored = shelf.load(track, car);
    EXPECT_TRUE(stored.stamp) << "the file is there";
    EXPECT_EQ(static_cast<bool>(stored.lap), c.found);
    if (c.found) {
      EXPECT_EQ(lap_document_text(*stored.lap), lap_document_text(*c.old_file));
    }

    shelf.offer(lap_of(track, car, c.offered));
    const LapPtr now = shelf.load(track, car).lap;
    ASSERT_TRUE(now);
    EXPECT_EQ(now->lap_time_s, c.on_the_shelf);
    EXPECT_EQ(fs::exists(old_file), c.old_file_stays);
    if (c.old_file_stays && !c.found) {
      EXPECT_EQ(read_whole_file(old_file), lap_document_text(*c.old_file)) << "left as it was";
    }
  }
}

// A file under the pair's own name that holds another pair (two digests that met) is neither
// used nor replaced.
TEST(ReferenceShelf, AFileOfAnotherPairIsNeitherUsedNorReplaced) {
  TempDir dir;
  ReferenceShelf shelf(dir.path() / "laps");
  const fs::path file = shelf.path_for("Monza", "GT");
  const std::string other = lap_document_text(*lap_of("Imola", "GT", 99.0));
  write_file_atomic(file, other);
  EXPECT_FALSE(shelf.load("Monza", "GT").lap);
  EXPECT_EQ(shelf.offer(lap_of("Monza", "GT", 90.0)), ShelfWrite::held_by_other_pair);
  EXPECT_EQ(shelf.keep(lap_of("Monza", "GT", 90.0)), ShelfWrite::held_by_other_pair);
  EXPECT_EQ(read_whole_file(file), other);
}

TEST(ReferenceShelf, OffersReplaceOnlySlowerOrMidLapReferences) {
  struct Case {
    const char* name;
    LapPtr kept;  // null: nothing kept
    double offered;
    ShelfWrite result;
  };
  LapPtr mid_lap = lap_of("Spa", "GT", 80.0);
  auto shifted = std::make_shared<LapData>(*mid_lap);
  for (Sample& s : shifted->samples) s.distance_m += 200.0;
  const std::vector<Case> cases = {
      {"nothing kept", nullptr, 91.4, ShelfWrite::written},
      {"slower kept", lap_of("Spa", "GT", 91.5), 91.4, ShelfWrite::written},
      {"as fast kept", lap_of("Spa", "GT", 91.4), 91.4, ShelfWrite::kept_faster},
      {"faster kept", lap_of("Spa", "GT", 91.3), 91.4, ShelfWrite::kept_faster},
      {"faster, from mid-lap", shifted, 91.4, ShelfWrite::written},
  };
  for (const Case& c : cases) {
    TempDir dir;
    ReferenceShelf shelf(dir.path() / "laps");
    if (c.kept) shelf.keep(c.kept);
    EXPECT_EQ(shelf.offer(lap_of("Spa", "GT", c.offered)), c.result) << c.name;
    EXPECT_EQ(stored_time(shelf.path_for("Spa", "GT")),
              c.result == ShelfWrite::written ? c.offered : c.kept->lap_time_s)
        << c.name;
    // A choice is kept whatever was there.
    EXPECT_EQ(shelf.keep(lap_of("Spa", "GT", 99.0)), ShelfWrite::written) << c.name;
    EXPECT_EQ(stored_time(shelf.path_for("Spa", "GT")), 99.0) << c.name;
  }
}

TEST(ReferenceShelf, TellsWhenTheStoredReferenceChanged) {
  TempDir dir;
  ReferenceShelf shelf(dir.path() / "laps");
  ReferenceShelf panel(dir.path() / "laps");
  EXPECT_FALSE(shelf.stamp("Spa", "GT"));
  const LapPtr first = lap_of("Spa", "GT", 95.0);
  shelf.keep(first);
  const std::optional<ReferenceStamp> kept = shelf.stamp("Spa", "GT");
  ASSERT_TRUE(kept);
  // What this shelf wrote comes back as the very lap, without reading the file again.
  EXPECT_EQ(shelf.load("Spa", "GT").lap, first);
  panel.keep(lap_of("Spa", "GT", 90.25, 120));
  EXPECT_NE(shelf.stamp("Spa", "GT"), kept);
  const StoredReference now = shelf.load("Spa", "GT");
  ASSERT_TRUE(now.lap);
  EXPECT_EQ(now.lap->lap_time_s, 90.25);
  EXPECT_EQ(now.stamp, shelf.stamp("Spa", "GT"));
}

// The overlay offers a lap faster than the stored one while the panel's choice of a still faster
// lap lands: whichever goes first, the choice must stay. With the look and the write apart, the
// overlay could look before the choice and write after it.
TEST(ReferenceShelf, AChoiceIsNeverReplacedByASlowerLapOfferedAtTheSameTime) {
  TempDir dir;
  const fs::path laps = dir.path() / "laps";
  // Long laps, so that each write takes long enough for the two to overlap.
  const LapPtr before = lap_of("Spa", "GT", 95.0, 3000);
  const LapPtr offered = lap_of("Spa", "GT", 93.0, 3000);
  const LapPtr chosen = lap_of("Spa", "GT", 90.0, 3000);
  int offers_written = 0;
  for (int round = 0; round < 20; ++round) {
    // Two shelves, as the overlay and the panel each have their own.
    ReferenceShelf overlay(laps);
    ReferenceShelf panel(laps);
    panel.keep(before);
    // Both start together: each waits until the other is there.
    std::atomic<int> ready{0};
    const auto start = [&ready] {
      ++ready;
      while (ready.load() < 2) std::this_thread::yield();
    };
    ShelfWrite outcome = ShelfWrite::written;
    std::thread offer([&] {
      start();
      outcome = overlay.offer(offered);
    });
    std::thread choose([&] {
      start();
      panel.keep(chosen);
    });
    offer.join();
    choose.join();
    ASSERT_EQ(stored_time(overlay.path_for("Spa", "GT")), 90.0) << "round " << round;
    if (outcome == ShelfWrite::written) ++offers_written;
  }
  // Both orders happen; either way the choice stays.
  RecordProperty("offers_written", offers_written);
}

}  // namespace
}  // namespace pistaro
