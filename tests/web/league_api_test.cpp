// "Baixar referência da liga": the panel asks the league site saved beside its library (a real
// HTTP server on 127.0.0.1 stands in for it) and writes the chosen lap as the reference file.
#include <gtest/gtest.h>

#include <filesystem>
#include <string>
#include <vector>

#include "core/analysis/lap_document.h"
#include "core/library/reference_shelf.h"
#include "core/settings/pilot_settings.h"
#include "core/util/atomic_file.h"
#include "test_support/league_site_server.h"
#include "web/api_json.h"
#include "web/panel_harness.h"
#include "web/reference_laps.h"
#include "web/synthetic_laps.h"

namespace pistaro {
namespace {

namespace fs = std::filesystem;
using testing::LeagueSiteServer;
using testing::PanelHarness;

LapData league_lap(const std::string& track, const std::string& car, double pace = 1.0) {
  testing::SyntheticLapRecipe recipe;
  recipe.track = track;
  recipe.car = car;
  recipe.sample_count = 600;
  recipe.pace = pace;
  recipe.created_at = 1'765'000'000.25;
  return testing::synthetic_lap(recipe);
}

const std::string TRACK = "S\u00e3o Paulo \u00b7 GP";
const std::string CAR = "GT3 & Co";
const std::string QUERY = "?track=S%C3%A3o%20Paulo%20%C2%B7%20GP&car=GT3%20%26%20Co";

class LeagueApi : public ::testing::Test {
 protected:
  void join(const std::string& site) {
    save_pilot(panel.library_root() / "pilot.json", "TurboKoala", site);
  }
  fs::path reference_file() const {
    // Named as the panel names it: from UTF-8, which Windows would otherwise read in its code page.
    return ReferenceShelf(panel.folder() / "laps").path_for(TRACK, CAR);
  }
  PanelHarness::Reply download(const std::string& body) {
    return panel.send("POST", "/api/league/reference", body);
  }
  static std::string body_for(int id) {
    return R"({"id": )" + std::to_string(id) +
           R"(, "track": "S\u00e3o Paulo \u00b7 GP", "car": "GT3 & Co"})";
  }

  LeagueSiteServer site;
  PanelHarness panel;
};

TEST_F(LeagueApi, ListsTheLeaderboardOfTheTrackAndCar) {
  join(site.url() + "/");
  site.set_leaderboard(R"({"track": "S\u00e3o Paulo \u00b7 GP", "car": "GT3 & Co", "laps": [
      {"id": 7, "pilot": "Ana", "lap_time_s": 90.5, "created_at": 1765000000.5,
       "url": "https://league.test/l/x/laps/7"},
      {"id": 9, "pilot": "<b>Bruno</b>", "lap_time_s": 91.25, "created_at": 1765000100}]})");
  const auto reply = panel.send("GET", "/api/league/leaderboard" + QUERY);
  ASSERT_EQ(reply.status, 200) << reply.body;
  EXPECT_EQ(site.asked(), std::vector<std::string>{TRACK + " | " + CAR});
  const auto doc = reply.json();
  ASSERT_TRUE(doc.IsObject()) << reply.body;
  EXPECT_EQ(std::string(doc["site"].GetString()), site.url());
  EXPECT_EQ(std::string(doc["track"].GetString()), TRACK);
  ASSERT_TRUE(doc["laps"].IsArray());
  ASSERT_EQ(doc["laps"].Size(), 2u);
  EXPECT_EQ(doc["laps"][0]["id"].GetInt64(), 7);
  EXPECT_EQ(std::string(doc["laps"][0]["pilot"].GetString()), "Ana");
  EXPECT_EQ(doc["laps"][1]["lap_time_s"].GetDouble(), 91.25);
  EXPECT_EQ(std::string(doc["laps"][1]["pilot"].GetString()), "<b>Bruno</b>");
  EXPECT_EQ(std::string(doc["laps"][1]["url"].GetString()), "");

  EXPECT_EQ(panel.send("GET", "/api/league/leaderboard?track=x").status, 400);
}

// The chosen lap becomes the reference file exactly as "Usar como referência" writes a library
// lap: the same file, the same text, the same reply.
TEST_F(LeagueApi, DownloadWritesTheReferenceFile) {
  join(site.url());
  const LapData lap = league_lap(TRACK, CAR);
  site.set_document(7, lap_document_text(lap));
  const auto reply = download(body_for(7));
  ASSERT_EQ(reply.status, 200) << reply.body;
  EXPECT_EQ(reply.body,
            web::reference_written_json(TRACK, CAR, ReferenceShelf::file_name(TRACK, CAR)));
  ASSERT_TRUE(fs::exists(reference_file()));
  EXPECT_EQ(read_whole_file(reference_file()), lap_document_text(lap));
  // Nothing is left beside it (the write is atomic, through a temp file renamed over it).
  EXPECT_EQ(std::distance(fs::directory_iterator(reference_file().parent_path()),
                          fs::directory_iterator()),
            1);

  // A second lap replaces the first.
  const LapData faster = league_lap(TRACK, CAR, 0.98);
  site.set_document(8, lap_document_text(faster));
  ASSERT_EQ(download(body_for(8)).status, 200);
  EXPECT_EQ(read_whole_file(reference_file()), lap_document_text(faster));
}

// A document of another track or car, a broken one, one without samples, a lap the site does not
// have, an unreachable site and a request without its lap: refused in Portuguese, and the
// reference file there before is left as it was.
TEST_F(LeagueApi, RefusesWhatIsNoLapOfTheTrackAndCarAndWritesNothing) {
  join(site.url());
  const std::string before = lap_document_text(league_lap(TRACK, CAR, 1.05));
  fs::create_directories(reference_file().parent_path());
  write_file_atomic(reference_file(), before);

  site.set_document(1, lap_document_text(league_lap("Spa", CAR)));
  site.set_document(2, lap_document_text(league_lap(TRACK, "GT4")));
  const std::string whole = lap_document_text(league_lap(TRACK, CAR));
  site.set_document(3, whole.substr(0, whole.size() / 3));
  LapData empty = league_lap(TRACK, CAR);
  empty.samples.clear();
  site.set_document(4, lap_document_text(empty));
  site.set_document(5, "<html>nada</html>");

  struct Case {
    std::string body;
    int status;
    std::string error_part;
  };
  const std::vector<Case> cases = {
      {body_for(1), 502, "outra pista ou carro (Spa \u00b7 GT3 & Co)"},
      {body_for(2), 502, "outra pista ou carro"},
      {body_for(3), 502, "volta ileg\u00edvel"},
      {body_for(4), 502, "sem amostras"},
      {body_for(5), 502, "volta ileg\u00edvel"},
      {body_for(6), 502, "HTTP 404"},
      {R"({"id": "7", "track": "a", "car": "b"})", 400, "Informe"},
      {R"({"id": 7, "track": "", "car": "b"})", 400, "Informe"},
      {R"({"id": -1, "track": "a", "car": "b"})", 400, "Informe"},
      {"[7]", 400, "objeto JSON"},
  };
  for (const Case& c : cases) {
    const auto reply = download(c.body);
    EXPECT_EQ(reply.status, c.status) << c.body << ": " << reply.body;
    const auto doc = reply.json();
    ASSERT_TRUE(doc.IsObject() && doc.HasMember("error")) << reply.body;
    EXPECT_NE(std::string(doc["error"].GetString()).find(c.error_part), std::string::npos)
        << reply.body;
    EXPECT_EQ(read_whole_file(reference_file()), before) << c.body;
  }
  EXPECT_EQ(std::distance(fs::directory_iterator(reference_file().parent_path()),
                          fs::directory_iterator()),
            1);
}

TEST_F(LeagueApi, AnUnreachableSiteIsToldInPortuguese) {
  std::string closed;
  {
    LeagueSiteServer gone;
    closed = gone.url();
  }
  join(closed);
  for (const auto& reply :
       {panel.send("GET", "/api/league/leaderboard" + QUERY), download(body_for(7))}) {
    EXPECT_EQ(reply.status, 502) << reply.body;
    const auto doc = reply.json();
    ASSERT_TRUE(doc.IsObject()) << reply.body;
    const std::string error = doc["error"].GetString();
    EXPECT_EQ(error.rfind("O site da liga n\u00e3o respondeu (" + closed + ")", 0), 0u) << error;
  }
  EXPECT_FALSE(fs::exists(reference_file()));
}

// Without a league site (none saved, or the reserved example address) the panel says how to join
// one, asks nothing and writes nothing.
TEST_F(LeagueApi, WithoutASiteSaysHowToJoinALeague) {
  for (const char* saved : {"", "https://pistaro.example"}) {
    if (*saved != '\0') join(saved);
    for (const auto& reply :
         {panel.send("GET", "/api/league/leaderboard" + QUERY), download(body_for(7))}) {
      EXPECT_EQ(reply.status, 409) << reply.body;
      const auto doc = reply.json();
      ASSERT_TRUE(doc.IsObject()) << reply.body;
      const std::string error = doc["error"].GetString();
      EXPECT_EQ(error.rfind("Nenhum site de liga escolhido", 0), 0u) << error;
      EXPECT_NE(error.find("--site"), std::string::npos) << error;
    }
  }
  EXPECT_TRUE(site.asked().empty());
  EXPECT_FALSE(fs::exists(reference_file()));
}

// Writing a reference is a change: only the panel's own page may ask for it.
TEST_F(LeagueApi, DownloadsOnlyForThePanelsOwnPage) {
  join(site.url());
  site.set_document(7, lap_document_text(league_lap(TRACK, CAR)));
  const auto reply =
      panel.send("POST", "/api/league/reference", body_for(7), {{"Origin", "http://evil.test"}});
  EXPECT_EQ(reply.status, 403);
  EXPECT_FALSE(fs::exists(reference_file()));
}

}  // namespace
}  // namespace pistaro
