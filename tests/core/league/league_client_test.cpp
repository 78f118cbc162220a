// The league site's two questions against a real HTTP server on 127.0.0.1, through the platform's
// transport: libcurl on Linux, WinHTTP on Windows (run under Wine).
#if defined(PISTARO_HAVE_HTTP_CLIENT) && __has_include(<httplib.h>)
#include "core/league/league_client.h"

#include <gtest/gtest.h>

#include <functional>
#include <optional>
#include <string>
#include <vector>

#include "core/analysis/lap_document.h"
#include "core/league/http_transport.h"
#include "test_support/league_site_server.h"

namespace pistaro {
namespace {

using testing::LeagueSiteServer;

// Speed cycles through 40 values and distance and time grow with i, so the samples differ from one
// another.
LapData lap_of(std::string track, std::string car, int samples = 200) {
  LapData lap;
  lap.track = std::move(track);
  lap.car = std::move(car);
  lap.lap_time_s = 91.4;
  lap.created_at = 1765771200.5;
  for (int i = 0; i < samples; ++i) {
    lap.samples.push_back(Sample{i * 2.5, i * 0.05, 150.0 + i % 40, 0.8, 0.1, -0.02, 4, 7100.0});
  }
  lap.max_speed_kmh = 189.0;
  return lap;
}

// The message of the LeagueError that `f` throws; absent when it throws none.
template <class F>
std::optional<std::string> league_error(F&& f) {
  try {
    // Exceptions other than LeagueError are not caught and fail the test.
    f();
  } catch (const LeagueError& e) {
    return e.what();
  }
  return std::nullopt;
}

TEST(LeagueClient, AddressesOfTheTwoQuestions) {
  // Trailing slashes of the base are dropped before "api/...". Track and car are percent-encoded
  // as UTF-8 bytes, with space as %20. Only letters, digits and - _ . ~ stay unencoded, as the
  // percent_encode check shows.
  EXPECT_EQ(leaderboard_url("https://site.test/l/abc//", "S\u00e3o Paulo \u00b7 GP", "GT3 & Co/2"),
            "https://site.test/l/abc/api/leaderboard?track=S%C3%A3o%20Paulo%20%C2%B7%20GP"
            "&car=GT3%20%26%20Co%2F2");
  EXPECT_EQ(league_lap_url("https://site.test/l/abc/", 42),
            "https://site.test/l/abc/api/laps/42/reference");
  EXPECT_EQ(percent_encode("a-Z_0.~ +?=#%"), "a-Z_0.~%20%2B%3F%3D%23%25");
}

TEST(LeagueClient, LeaderboardKeepsTheLapsAndLeavesOutWhatIsNoLap) {
  // Only entries with a positive integer id, a pilot and a finite lap time are kept. A string,
  // zero or fractional id, a missing field, NaN, or an array entry is skipped without error, and
  // the integer time 91 is still accepted.
  const Leaderboard board = read_leaderboard(R"({"track": "Interlagos", "car": "GT3", "laps": [
    {"id": 7, "pilot": "Ana", "lap_time_s": 90.5, "created_at": 1765000000.5,
     "url": "https://site.test/l/abc/laps/7"},
    {"id": 8, "pilot": "Bruno", "lap_time_s": 91},
    {"id": "9", "pilot": "Carla", "lap_time_s": 92.0},
    {"id": 0, "pilot": "Dora", "lap_time_s": 92.0},
    {"id": 10.5, "pilot": "Eva", "lap_time_s": 92.0},
    {"id": 11, "lap_time_s": 92.0},
    {"id": 12, "pilot": "Fabio"},
    {"id": 13, "pilot": "Gil", "lap_time_s": NaN},
    [14, "Hugo", 93.0]
  ]})");
  EXPECT_EQ(board.track, "Interlagos");
  ASSERT_EQ(board.laps.size(), 2u);
  EXPECT_EQ(board.laps[0].id, 7);
  EXPECT_EQ(board.laps[0].pilot, "Ana");
  EXPECT_EQ(board.laps[0].lap_time_s, 90.5);
  EXPECT_EQ(board.laps[0].created_at, 1765000000.5);
  EXPECT_EQ(board.laps[0].url, "https://site.test/l/abc/laps/7");
  EXPECT_EQ(board.laps[1].id, 8);
  // A lap without "url" gets an empty one.
  EXPECT_EQ(board.laps[1].url, "");

  // A reply that is empty, not JSON, not an object, or has no laps array throws LeagueError.
  for (const std::string reply : {"", "<html>", "[]", R"({"laps": {}})", R"({"track": "x"})"}) {
    EXPECT_TRUE(league_error([&] { read_leaderboard(reply); }).has_value()) << reply;
  }
}

TEST(LeagueClient, LapDocumentsAreCheckedBeforeUse) {
  // A good document must read back to the very same text.
  const std::string good = lap_document_text(lap_of("Interlagos", "GT3"));
  const LapData lap = read_league_lap(good, "Interlagos", "GT3");
  EXPECT_EQ(lap_document_text(lap), good);

  struct Case {
    std::string document;
    std::string error_part;
  };
  // Track and car must match the ones asked for, a lap needs samples, and text that does not parse
  // is reported as unreadable.
  const std::vector<Case> cases = {
      {lap_document_text(lap_of("Spa", "GT3")), "outra pista ou carro (Spa \u00b7 GT3)"},
      {lap_document_text(lap_of("Interlagos", "GT4")), "outra pista ou carro"},
      {lap_document_text(lap_of("Interlagos", "GT3", 0)), "sem amostras"},
      {good.substr(0, good.size() / 2), "ileg\u00edvel"},
      {"[1, 2]", "ileg\u00edvel"},
  };
  for (const Case& c : cases) {
    const auto error = league_error([&] { read_league_lap(c.document, "Interlagos", "GT3"); });
    ASSERT_TRUE(error.has_value()) << c.error_part;
    EXPECT_NE(error->find(c.error_part), std::string::npos) << *error;
  }
}

TEST(LeagueClient, AsksTheSiteOverHttp) {
  LeagueSiteServer site;
  site.set_leaderboard(R"({"track": "S\u00e3o Paulo", "car": "GT3 & Co", "laps": [
    {"id": 7, "pilot": "Ana", "lap_time_s": 90.5, "created_at": 1765000000.5, "url": "x"}]})");
  const Leaderboard board = fetch_leaderboard(site.url() + "/", "S\u00e3o Paulo", "GT3 & Co", 5.0);
  ASSERT_EQ(board.laps.size(), 1u);
  EXPECT_EQ(board.laps[0].pilot, "Ana");
  EXPECT_EQ(board.track, "S\u00e3o Paulo");
  // The server records each question as "track | car", which shows the decoded values arrived.
  EXPECT_EQ(site.asked(), std::vector<std::string>{"S\u00e3o Paulo | GT3 & Co"});

  // A site that moved within its host is followed.
  const Leaderboard moved =
      fetch_leaderboard(site.origin() + "/l/moved", "S\u00e3o Paulo", "GT3 & Co", 5.0);
  EXPECT_EQ(moved.laps.size(), 1u);
  EXPECT_EQ(site.asked().size(), 2u);

  // A long track's lap is larger than an upload's reply may be; it is read whole.
  const LapData long_lap = lap_of("S\u00e3o Paulo", "GT3 & Co", 30000);
  const std::string long_text = lap_document_text(long_lap);
  // The document lies between the two limits, which shows lap documents are read under the larger
  // one.
  ASSERT_GT(long_text.size(), MAX_REPLY_BYTES);
  ASSERT_LT(long_text.size(), MAX_DOCUMENT_REPLY_BYTES);
  site.set_document(7, long_text);
  const LapData fetched = fetch_league_lap(site.url(), 7, "S\u00e3o Paulo", "GT3 & Co", 5.0);
  EXPECT_EQ(lap_document_text(fetched), long_text);
}

TEST(LeagueClient, FailuresAreToldInPortuguese) {
  LeagueSiteServer site;
  site.set_document(7, lap_document_text(lap_of("Spa", "GT3")));
  std::string huge = lap_document_text(lap_of("Interlagos", "GT3", 1));
  // The pad member goes just before the closing brace, so the document stays valid JSON but grows
  // past MAX_DOCUMENT_REPLY_BYTES.
  huge.insert(huge.size() - 1, ", \"pad\": \"" + std::string(MAX_DOCUMENT_REPLY_BYTES, 'x') + "\"");
  site.set_document(8, huge);
  // The leaderboard answers with HTML and status 500.
  site.set_leaderboard("<html>oops</html>", 500);

  // A port nobody listens on: the server is gone once the scope ends.
  std::string closed;
  {
    LeagueSiteServer gone;
    closed = gone.url();
  }
  struct Case {
    const char* what;
    std::function<void()> ask;
    std::string error_part;
  };
  // An unknown lap id gives HTTP 404, and an unreachable server gives its own Portuguese message.
  // The last address is refused with a not-valid message.
  const std::vector<Case> cases = {
      {"another track", [&] { fetch_league_lap(site.url(), 7, "Interlagos", "GT3", 5.0); },
       "outra pista ou carro"},
      {"no such lap", [&] { fetch_league_lap(site.url(), 99, "Interlagos", "GT3", 5.0); },
       "HTTP 404"},
      {"over the limit", [&] { fetch_league_lap(site.url(), 8, "Interlagos", "GT3", 5.0); },
       "reply larger than 8 MiB refused"},
      {"refused", [&] { fetch_leaderboard(site.url(), "Interlagos", "GT3", 5.0); }, "HTTP 500"},
      {"unreachable", [&] { fetch_leaderboard(closed, "Interlagos", "GT3", 5.0); },
       "O site da liga n\u00e3o respondeu"},
      {"no league site", [&] { fetch_leaderboard("https://pistaro.example", "a", "b", 5.0); },
       "n\u00e3o \u00e9 v\u00e1lido"},
  };
  for (const Case& c : cases) {
    // Wrapping the call in league_error means only a LeagueError counts as the expected failure.
    const auto error = league_error(c.ask);
    ASSERT_TRUE(error.has_value()) << c.what;
    EXPECT_NE(error->find(c.error_part), std::string::npos) << c.what << ": " << *error;
  }
}

}  // namespace
}  // namespace pistaro
#endif
