// Opening again, migrating once, names that try to break the SQL, leagues kept apart, and
// errors that say what failed without saying a secret.
#include <gmock/gmock.h>
#include <gtest/gtest.h>

#include <barrier>
#include <fstream>
#include <thread>

#include "site/store/store_fixture.h"

namespace pistaro::site::testing {
namespace {

using ::testing::HasSubstr;
using ::testing::Not;

TEST_P(SiteStoreTest, ReopenedDatabaseKeepsItsLapsAndMigratesOnce) {
  const NewLeague made = store().create_league("Liga");
  const LapData lap = make_lap("Spa", "GT3", 130.0, 1.7e9);
  const auto first = post(made.league.id, "ana", lap);
  const auto versions = db().column("SELECT CAST(version AS TEXT) FROM schema_version");
  ASSERT_EQ(versions.size(), 1u);
  EXPECT_EQ(versions[0], "1");

  for (int i = 0; i < 2; ++i) {
    const auto reopened = db().open();
    EXPECT_EQ(reopened->league_by_token(made.token)->id, made.league.id);
    EXPECT_EQ(reopened->lap_document(made.league.id, first.id), lap_document_text(lap));
    const auto again = reopened->insert_lap(made.league.id, "ana", lap, lap_document_text(lap));
    EXPECT_FALSE(again.created);
    EXPECT_EQ(again.id, first.id);
  }
  EXPECT_EQ(db().column("SELECT CAST(COUNT(*) AS TEXT) FROM schema_version")[0], "1");
}

TEST_P(SiteStoreTest, StoresOpeningAtOnceApplyEachMigrationOnce) {
  // A fresh database of its own: the fixture's store has migrated the shared one already.
  TestDatabase fresh(GetParam());
  constexpr int OPENERS = 6;
  std::barrier start(OPENERS);
  std::vector<std::thread> threads;
  std::vector<std::string> errors(OPENERS);
  std::vector<std::unique_ptr<SiteStore>> stores(OPENERS);
  for (int i = 0; i < OPENERS; ++i) {
    threads.emplace_back([&, i] {
      start.arrive_and_wait();
      try {
        stores[i] = fresh.open();
      } catch (const std::exception& e) {
        errors[i] = e.what();
      }
    });
  }
  for (auto& t : threads) t.join();
  for (int i = 0; i < OPENERS; ++i) EXPECT_EQ(errors[i], "") << "opener " << i;
  EXPECT_EQ(fresh.column("SELECT CAST(version AS TEXT) FROM schema_version"),
            (std::vector<std::string>{"1"}));
  // Every one of them works on the same tables.
  const auto league = stores[0]->create_league("L").league.id;
  const LapData lap = make_lap("T", "C", 80.0, 1.7e9);
  const auto id = stores[1]->insert_lap(league, "ana", lap, "doc").id;
  EXPECT_EQ(stores[OPENERS - 1]->lap_document(league, id), "doc");
}

TEST_P(SiteStoreTest, ADatabaseFromANewerProgramIsRefused) {
  // Written past the store, as a later version of the program would.
  auto bump = db().open();
  bump.reset();
  if (GetParam() == Engine::sqlite) {
    sqlite3* raw = nullptr;
    ASSERT_EQ(sqlite3_open((db().data_dir() / "site.db").c_str(), &raw), SQLITE_OK);
    ASSERT_EQ(
        sqlite3_exec(raw, "INSERT INTO schema_version VALUES (99, 0)", nullptr, nullptr, nullptr),
        SQLITE_OK);
    sqlite3_close(raw);
  } else {
    PGconn* raw = PQconnectdb(db().database().c_str());
    PGresult* r = PQexec(raw, "INSERT INTO schema_version VALUES (99, 0)");
    ASSERT_EQ(PQresultStatus(r), PGRES_COMMAND_OK) << PQerrorMessage(raw);
    PQclear(r);
    PQfinish(raw);
  }
  try {
    db().open();
    FAIL() << "opened a database of schema version 99";
  } catch (const StoreError& e) {
    EXPECT_THAT(e.what(), HasSubstr("newer"));
  }
}

// Names from the outside world: quotes, statement breaks, comment marks, LIKE patterns,
// backslashes, letters of every plane, and one of 10 kB.
const std::vector<std::string>& hostile_names() {
  static const std::vector<std::string> names = [] {
    std::vector<std::string> n{
        "O'Brien",
        "\"quoted\"",
        "x'); DROP TABLE laps; --",
        "Robert'); DELETE FROM pilots WHERE ('1'='1",
        "50% _off_ \\ back\\slash",
        "$1 $2 ?1 :name @p",
        "Ñandú · Δ — – São Paulo",
        "名前 🏎️ ड्राइवर",
        " spaces around ",
        "\t\r\nline breaks",
    };
    std::string big;
    while (big.size() < 10'000) big += "Interlagos · ã🏁'\";";
    n.push_back(big);
    return n;
  }();
  return names;
}

TEST_P(SiteStoreTest, HostileNamesAreStoredAndReadBackUnchanged) {
  const auto& names = hostile_names();
  for (std::size_t i = 0; i < names.size(); ++i) {
    SCOPED_TRACE("name " + std::to_string(i));
    const std::string& name = names[i];
    const NewLeague made = store().create_league(name);
    EXPECT_EQ(store().league_by_token(made.token)->name, name);
    const auto league = made.league.id;
    const LapData lap = make_lap(name, name + "·car", 90.0, 1.7e9);
    const auto stored = post(league, name, lap);
    EXPECT_TRUE(stored.created);
    EXPECT_FALSE(post(league, name, lap).created);

    const auto row = store().lap(league, stored.id);
    ASSERT_TRUE(row);
    EXPECT_EQ(row->pilot, name);
    EXPECT_EQ(row->track, name);
    EXPECT_EQ(row->car, name + "·car");
    const auto board = store().leaderboard(league, name, name + "·car");
    ASSERT_EQ(board.size(), 1u);
    EXPECT_EQ(board[0].pilot, name);
    ASSERT_EQ(store().pilots(league).size(), 1u);
    EXPECT_EQ(store().pilots(league)[0].name, name);
    EXPECT_EQ(store().pilot_laps(league, name).size(), 1u);
    ASSERT_EQ(store().track_cars(league).size(), 1u);
    EXPECT_EQ(store().track_cars(league)[0].track, name);
    EXPECT_EQ(store().track_car_laps(league, name, name + "·car", name, 5).size(), 1u);
    EXPECT_EQ(store().lap_document(league, stored.id), lap_document_text(lap));
  }
  // Nothing was dropped or emptied on the way.
  EXPECT_EQ(store().leagues().size(), names.size());
  EXPECT_EQ(db().column("SELECT CAST(COUNT(*) AS TEXT) FROM laps")[0],
            std::to_string(names.size()));
  const auto league = store().leagues()[0].id;
  EXPECT_EQ(store().delete_pilot(league, names[0]), 1);
}

TEST_P(SiteStoreTest, NamesThatDifferOnlyInTheirBytesStayApart) {
  const auto league = new_league();
  // Track and car split differently, case, composed and decomposed letters.
  post(league, "ana", make_lap("ab", "c", 80.0, 1.7e9));
  post(league, "ana", make_lap("a", "bc", 81.0, 1.7e9));
  post(league, "Ana", make_lap("a", "bc", 82.0, 1.7e9));
  post(league, "Jos\xc3\xa9", make_lap("a", "bc", 83.0, 1.7e9));
  post(league, "Jose\xcc\x81", make_lap("a", "bc", 84.0, 1.7e9));
  EXPECT_EQ(store().track_cars(league).size(), 2u);
  EXPECT_EQ(store().leaderboard(league, "a", "bc").size(), 4u);
  EXPECT_EQ(store().leaderboard(league, "ab", "c").size(), 1u);
  EXPECT_EQ(store().pilots(league).size(), 4u);
}

TEST_P(SiteStoreTest, ALeagueNeverSeesAnothersLaps) {
  const NewLeague a = store().create_league("A");
  const NewLeague b = store().create_league("B");
  const LapData lap = make_lap("Spa", "GT3", 130.0, 1.7e9);
  const auto in_a = post(a.league.id, "ana", lap);
  const auto id_b = b.league.id;

  EXPECT_TRUE(store().leaderboard(id_b, "Spa", "GT3").empty());
  EXPECT_TRUE(store().recent_laps(id_b, 10).empty());
  EXPECT_TRUE(store().pilots(id_b).empty());
  EXPECT_TRUE(store().pilot_laps(id_b, "ana").empty());
  EXPECT_TRUE(store().track_cars(id_b).empty());
  EXPECT_TRUE(store().track_car_laps(id_b, "Spa", "GT3", std::nullopt, 10).empty());
  EXPECT_FALSE(store().lap(id_b, in_a.id));
  EXPECT_FALSE(store().lap_document(id_b, in_a.id));
  EXPECT_FALSE(store().delete_lap(id_b, in_a.id));
  EXPECT_EQ(store().delete_pilot(id_b, "ana"), 0);
  EXPECT_TRUE(store().lap(a.league.id, in_a.id));

  // The same lap posted to B is B's own lap.
  const auto in_b = post(id_b, "ana", lap);
  EXPECT_TRUE(in_b.created);
  EXPECT_NE(in_b.id, in_a.id);
  EXPECT_EQ(store().delete_pilot(id_b, "ana"), 1);
  EXPECT_EQ(store().pilot_laps(a.league.id, "ana").size(), 1u);
  EXPECT_EQ(store().leaderboard(a.league.id, "Spa", "GT3").size(), 1u);
}

}  // namespace

// Failures to open, one engine at a time.
TEST(SiteStoreOpen, SqliteCreatesItsFolderAndFile) {
  TempDir dir;
  const auto data = dir.path() / "a" / "b";
  SiteStore::open("", data);
  EXPECT_TRUE(std::filesystem::is_regular_file(data / "site.db"));
}

TEST(SiteStoreOpen, SqliteInAPlaceThatCannotHoldItFails) {
  TempDir dir;
  std::ofstream(dir.path() / "file") << "x";
  EXPECT_THROW(SiteStore::open("", dir.path() / "file" / "data"), StoreError);
  // A file that is not a database.
  std::filesystem::create_directories(dir.path() / "broken");
  std::ofstream(dir.path() / "broken" / "site.db") << std::string(8192, 'x');
  EXPECT_THROW(SiteStore::open("", dir.path() / "broken"), StoreError);
}

TEST(SiteStoreOpen, UnknownAddressesAreRefused) {
  TempDir dir;
  for (const char* address : {"mysql://h/db", "sqlite:site.db", "/var/lib/site.db"}) {
    EXPECT_THROW(SiteStore::open(address, dir.path()), StoreError) << address;
  }
}

TEST(SiteStoreOpen, AnUnreachableServersErrorHoldsNoPassword) {
  TempDir dir;
  // Port 1 on the loopback refuses at once.
  const std::string url =
      "postgresql://pilot:s3cr3t-pass@127.0.0.1:1/liga?connect_timeout=2&password=other-s3cr3t";
  try {
    SiteStore::open(url, dir.path());
    FAIL() << "opened " << url;
  } catch (const StoreError& e) {
    const std::string message = e.what();
    EXPECT_THAT(message, HasSubstr("127.0.0.1:1/liga"));
    EXPECT_THAT(message, Not(HasSubstr("s3cr3t")));
    EXPECT_THAT(message, Not(HasSubstr("pilot:")));
  }
}

}  // namespace pistaro::site::testing
