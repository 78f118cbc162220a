/*
 * Exercises SiteHandler on in-memory requests built by make_request, over the store and the two
 * leagues, league and other, that SiteFixture provides. Requests go through send, which runs check
 * before handle as the server does; refusals meant to happen before a body is read call check
 * directly. Covered are uploads and their deduplication, downloads as the stored document and as
 * MoTeC files, the leaderboard, comparison and theoretical best, isolation between leagues, admin
 * deletion, per-peer rate limits, proxy addresses, markup in names, and the security headers on
 * every reply.
 */
#include "site/site_handler.h"

#include <gtest/gtest.h>

#include <algorithm>
#include <chrono>
#include <set>
#include <string>
#include <vector>

#include "core/analysis/lap_document.h"
#include "core/formats/motec_ld.h"
#include "core/json/json_reader.h"
#include "core/league/upload_client.h"
#include "site/site_laps.h"
#include "site/site_test_support.h"

namespace pistaro::site {
namespace {

using testing::header_of;
using testing::make_request;
using testing::url_encode;

class SiteHandlerTest : public ::testing::Test, protected testing::SiteFixture {
 protected:
  // SiteFixture is a base, so it is constructed before the handler member and its store exists
  // when the handler takes it.
  SiteHandlerTest() : handler(*store, options()) {}

  // A burst of 4 with one token per ten minutes keeps the rate test short: the fifth upload from a
  // peer is refused and Retry-After can be at most 600 seconds.
  static SiteOptions options() {
    SiteOptions o;
    o.public_url = "https://liga.example";
    o.upload_burst = 4;
    o.upload_interval = std::chrono::minutes(10);
    return o;
  }

  // As the server does: the check first, the handler when the check lets it through.
  net::HttpResponse send(const net::HttpRequest& request) {
    if (auto refused = handler.check(request)) return *refused;
    return handler.handle(request);
  }

  net::HttpResponse post_lap(const std::string& pilot, const LapData& lap,
                             const std::string& peer = "127.0.0.1", std::string base = {}) {
    return send(
        make_request("POST", (base.empty() ? this->base() : base) + std::string(UPLOAD_PATH),
                     upload_body(pilot, lap), {{"Content-Type", "application/json"}}, peer));
  }

  rapidjson::Document get_json(const std::string& target, int status = 200) {
    const net::HttpResponse r = send(make_request("GET", base() + target));
    // A wrong status or content type fails the test, but the body is still parsed and returned so
    // later expectations report what came back.
    EXPECT_EQ(r.status, status) << target << ": " << r.body;
    EXPECT_EQ(r.content_type, "application/json; charset=utf-8") << target;
    return json::parse(r.body);
  }

  SiteHandler handler;
};

std::string text(const rapidjson::Value& v, const char* key) {
  const rapidjson::Value* m = json::find_member(v, key);
  // Gives '<missing>' when the member is absent or not a string, so the comparison fails with a
  // readable value instead of crashing.
  return m && m->IsString() ? std::string(m->GetString(), m->GetStringLength()) : "<missing>";
}

TEST_F(SiteHandlerTest, AnUploadIsStoredOnceAndAnsweredWithItsPage) {
  const LapData lap = testing::league_lap("Interlagos", "Stock Car Pro", 1.0, 1765000000.25);
  const net::HttpResponse first = post_lap("TurboKoala", lap);
  ASSERT_EQ(first.status, 200) << first.body;
  const rapidjson::Document reply = json::parse(first.body);
  ASSERT_TRUE(reply["ok"].IsTrue());
  const std::int64_t id = reply["id"].GetInt64();
  // The reply's url is public_url, then the league base path, then /laps/<id>.
  EXPECT_EQ(text(reply, "url"), "https://liga.example" + base() + "/laps/" + std::to_string(id));

  const net::HttpResponse again = post_lap("TurboKoala", lap);
  ASSERT_EQ(again.status, 200) << again.body;
  // The identical lap posted again answers with the first id, and the store still holds one lap
  // for the pilot.
  EXPECT_EQ(json::parse(again.body)["id"].GetInt64(), id);
  EXPECT_EQ(store->pilot_laps(league.league.id, "TurboKoala").size(), 1u);

  // The reference file is the document exactly as the client wrote it.
  const net::HttpResponse file =
      send(make_request("GET", base() + "/api/laps/" + std::to_string(id) + "/reference"));
  ASSERT_EQ(file.status, 200);
  // The reference download is byte for byte the lap_document_text the upload carried, offered as
  // an attachment named after the track.
  EXPECT_EQ(file.body, lap_document_text(lap));
  EXPECT_NE(header_of(file, "Content-Disposition").find("attachment; filename=\"Interlagos_"),
            std::string::npos);
}

// A league lap leaves the site for MoTeC i2 too: the log with its pilot as the driver and the
// league as the event, and its lap markers, under one file-name stem.
TEST_F(SiteHandlerTest, ALapDownloadsAsAMotecLogAndItsMarkers) {
  const LapData lap = testing::league_lap("Interlagos", "Stock Car Pro", 1.0, 1765000000.25);
  const net::HttpResponse posted = post_lap("TurboKoala", lap);
  ASSERT_EQ(posted.status, 200) << posted.body;
  const std::string path =
      base() + "/api/laps/" + std::to_string(json::parse(posted.body)["id"].GetInt64());
  const net::HttpResponse log = send(make_request("GET", path + "/export.ld"));
  ASSERT_EQ(log.status, 200) << log.body;
  // read_ld parses the export back, so the pilot, track, car and league name are checked after a
  // round trip.
  const MotecSession session = read_ld(log.body);
  EXPECT_EQ(session.driver, "TurboKoala");
  EXPECT_EQ(session.venue, "Interlagos");
  EXPECT_EQ(session.vehicle, "Stock Car Pro");
  EXPECT_EQ(session.event, league.league.name);
  const net::HttpResponse markers = send(make_request("GET", path + "/export.ldx"));
  ASSERT_EQ(markers.status, 200) << markers.body;
  EXPECT_EQ(read_ldx(markers.body).beacon_times_s.size(), 2u);
  const std::string log_name = header_of(log, "Content-Disposition");
  const std::string markers_name = header_of(markers, "Content-Disposition");
  ASSERT_TRUE(log_name.ends_with(".ld\"")) << log_name;
  // Both Content-Disposition values share one stem: dropping the closing quote of the '.ld"' name
  // and appending 'x"' gives the markers name.
  EXPECT_EQ(markers_name, log_name.substr(0, log_name.size() - 1) + "x\"");
  // Exports answer only GET, and only the .ld and .ldx suffixes exist.
  EXPECT_EQ(send(make_request("POST", path + "/export.ld")).status, 405);
  EXPECT_EQ(send(make_request("GET", path + "/export.mat")).status, 404);
}

TEST_F(SiteHandlerTest, TheLeaderboardKeepsEachPilotsBestFastestFirst) {
  post_lap("Ana_Souza", testing::league_lap("Interlagos", "Stock Car Pro", 1.010, 1765000000));
  post_lap("Ana_Souza", testing::league_lap("Interlagos", "Stock Car Pro", 1.002, 1765000100));
  post_lap("TurboKoala", testing::league_lap("Interlagos", "Stock Car Pro", 1.005, 1765000200));
  // The Spa lap is another track and car, so it stays off the Interlagos board.
  post_lap("TurboKoala", testing::league_lap("Spa", "GT3", 1.0, 1765000300));
  const auto board = get_json("/api/leaderboard?track=Interlagos&car=Stock%20Car%20Pro");
  EXPECT_EQ(text(board, "track"), "Interlagos");
  EXPECT_EQ(text(board, "car"), "Stock Car Pro");
  const auto& laps = board["laps"];
  // One row per pilot: Ana's best 1.002 lap is listed ahead of TurboKoala's 1.005, and her slower
  // 1.010 lap is not listed at all.
  ASSERT_EQ(laps.Size(), 2u);
  EXPECT_EQ(text(laps[0], "pilot"), "Ana_Souza");
  EXPECT_EQ(text(laps[1], "pilot"), "TurboKoala");
  EXPECT_LT(laps[0]["lap_time_s"].GetDouble(), laps[1]["lap_time_s"].GetDouble());
  for (const auto& lap : laps.GetArray()) {
    for (const char* key : {"id", "pilot", "lap_time_s", "created_at", "url"}) {
      EXPECT_TRUE(lap.HasMember(key)) << key;
    }
    EXPECT_EQ(text(lap, "url"),
              "https://liga.example" + base() + "/laps/" + std::to_string(lap["id"].GetInt64()));
  }
  // Without car the leaderboard query is refused with 400.
  EXPECT_EQ(send(make_request("GET", base() + "/api/leaderboard?track=Interlagos")).status, 400);
}

TEST_F(SiteHandlerTest, AnotherLeaguesPathIsMissingLikeAnyMissingPage) {
  const auto lap = json::parse(
      post_lap("TurboKoala", testing::league_lap("Interlagos", "Stock Car Pro", 1.0, 1765000000))
          .body);
  const std::string id = std::to_string(lap["id"].GetInt64());
  const std::string other_base = "/l/" + other.token;
  const net::HttpResponse missing_page = send(make_request("GET", "/nao/existe"));
  ASSERT_EQ(missing_page.status, 404);
  // Unknown tokens, a traversal path and an encoded one must all give the very body of an ordinary
  // missing page, so no reply tells an unknown league apart from any other missing page.
  for (const std::string& page :
       std::vector<std::string>{"/l/naoexiste", "/l/naoexiste/TurboKoala", "/l/naoexiste/laps/1",
                                "/l/../etc/passwd", "/l/%2e%2e/x"}) {
    const net::HttpResponse r = send(make_request("GET", page));
    EXPECT_EQ(r.status, 404) << page;
    EXPECT_EQ(r.body, missing_page.body) << page;
  }
  const net::HttpResponse missing_api = send(make_request("GET", base() + "/api/nada"));
  EXPECT_EQ(missing_api.status, 404);
  // Under an unknown league, API paths give the same body as a missing API path of a real league.
  for (const std::string& api :
       std::vector<std::string>{"/l/naoexiste/api/home", "/l/naoexiste/api/laps/" + id}) {
    const net::HttpResponse r = send(make_request("GET", api));
    EXPECT_EQ(r.status, 404) << api;
    EXPECT_EQ(r.body, missing_api.body) << api;
  }
  // A lap of one league is not reachable through another's address.
  for (const std::string& api :
       {"/api/laps/" + id, "/api/laps/" + id + "/reference", "/api/compare?a=" + id + "&b=" + id}) {
    EXPECT_EQ(send(make_request("GET", other_base + api)).status, 404) << api;
  }
  // An upload to an unknown league is refused before its body is read.
  auto upload = make_request("POST", "/l/naoexiste" + std::string(UPLOAD_PATH), "",
                             {{"Content-Type", "application/json"}});
  // check alone refuses here, with the missing-API body, so the upload is turned away on its
  // target before any body is read.
  const auto refused = handler.check(upload);
  ASSERT_TRUE(refused);
  EXPECT_EQ(refused->status, 404);
  EXPECT_EQ(refused->body, missing_api.body);
}

TEST_F(SiteHandlerTest, RemovingLapsAndPilotsTakesTheLeaguesAdminToken) {
  const auto lap = json::parse(
      post_lap("TurboKoala", testing::league_lap("Interlagos", "Stock Car Pro", 1.0, 1765000000))
          .body);
  post_lap("TurboKoala", testing::league_lap("Interlagos", "Stock Car Pro", 1.01, 1765000100));
  const std::string lap_path = base() + "/api/laps/" + std::to_string(lap["id"].GetInt64());
  const auto del = [&](const std::string& path, const std::string& auth) {
    std::vector<std::pair<std::string, std::string>> headers;
    if (!auth.empty()) headers.emplace_back("Authorization", auth);
    return send(make_request("DELETE", path, "", headers));
  };
  const net::HttpResponse none = del(lap_path, "");
  // No Authorization header gives 401 with a Bearer challenge; a wrong token or another league's
  // admin token gives 403.
  EXPECT_EQ(none.status, 401);
  EXPECT_EQ(header_of(none, "WWW-Authenticate"), "Bearer");
  EXPECT_EQ(del(lap_path, "Bearer errado").status, 403);
  EXPECT_EQ(del(lap_path, "Bearer " + other.admin_token).status, 403);
  // The right token without the 'Bearer ' scheme counts as no credential at all.
  EXPECT_EQ(del(lap_path, league.admin_token).status, 401);  // not a bearer credential
  // None of the refused attempts removed the lap.
  EXPECT_EQ(send(make_request("GET", lap_path)).status, 200);

  EXPECT_EQ(del(lap_path, "Bearer " + league.admin_token).status, 200);
  EXPECT_EQ(send(make_request("GET", lap_path)).status, 404);
  // Deleting a lap already deleted is a 404.
  EXPECT_EQ(del(lap_path, "Bearer " + league.admin_token).status, 404);

  const std::string pilot_path = base() + "/api/pilots/TurboKoala";
  EXPECT_EQ(del(pilot_path, "").status, 401);
  EXPECT_EQ(del(pilot_path, "Bearer " + other.admin_token).status, 403);
  const net::HttpResponse removed = del(pilot_path, "Bearer " + league.admin_token);
  ASSERT_EQ(removed.status, 200) << removed.body;
  // Only the second TurboKoala lap is left after the lap deletion above, so deleted_laps is 1.
  EXPECT_EQ(json::parse(removed.body)["deleted_laps"].GetInt64(), 1);
  EXPECT_TRUE(store->pilot_laps(league.league.id, "TurboKoala").empty());
}

TEST_F(SiteHandlerTest, UploadsAreRefusedBeforeTheirBodyByTypeAndRate) {
  const std::string path = base() + std::string(UPLOAD_PATH);
  const auto check = [&](std::vector<std::pair<std::string, std::string>> headers,
                         std::string peer = "10.0.0.9") {
    return handler.check(make_request("POST", path, "", std::move(headers), std::move(peer)));
  };
  // Content type and encoding are judged on the headers alone, with an empty body, so these
  // refusals cost no body read.
  const auto type = check({{"Content-Type", "text/plain"}});
  ASSERT_TRUE(type);
  EXPECT_EQ(type->status, 415);
  const auto gzip = check({{"Content-Type", "application/json"}, {"Content-Encoding", "gzip"}});
  ASSERT_TRUE(gzip);
  EXPECT_EQ(gzip->status, 415);

  // Four at once from one peer, whatever X-Forwarded-For it claims, then 429.
  for (int i = 0; i < 4; ++i) {
    EXPECT_FALSE(check({{"Content-Type", "application/json; charset=utf-8"},
                        {"X-Forwarded-For", "192.0.2." + std::to_string(i)}}))
        << i;
  }
  const auto limited =
      check({{"Content-Type", "application/json"}, {"X-Forwarded-For", "192.0.2.77"}});
  ASSERT_TRUE(limited);
  EXPECT_EQ(limited->status, 429);
  // Retry-After is in whole seconds, from 1 up to the 600-second interval.
  const int retry_after = std::stoi(header_of(*limited, "Retry-After"));
  EXPECT_GE(retry_after, 1);
  EXPECT_LE(retry_after, 600);
  EXPECT_TRUE(json::parse(limited->body)["error"].IsString());
  // Another peer has its own full bucket.
  EXPECT_FALSE(check({{"Content-Type", "application/json"}}, "10.0.0.10"));
}

TEST_F(SiteHandlerTest, BehindATrustedProxyTheLastForwardedHopIsTheAddress) {
  SiteOptions o = options();
  o.trust_proxy = true;
  // A burst of one makes a second request on the same address refused at once.
  o.upload_burst = 1;
  SiteHandler proxied(*store, o);
  const std::string path = base() + std::string(UPLOAD_PATH);
  const auto check = [&](const std::string& forwarded) {
    return proxied.check(make_request(
        "POST", path, "", {{"Content-Type", "application/json"}, {"X-Forwarded-For", forwarded}},
        "127.0.0.1"));
  };
  EXPECT_FALSE(check("203.0.113.1, 198.51.100.7"));
  // A client cannot escape by putting another address first: the proxy's hop is what counts.
  EXPECT_TRUE(check("203.0.113.99, 198.51.100.7"));
  EXPECT_FALSE(check("198.51.100.7, 198.51.100.8"));
}

TEST_F(SiteHandlerTest, HostileNamesComeBackIntactAndThePagesNeverCarryThem) {
  // Markup, quotes, a traversal path and a long non-ASCII name ending in a right-to-left override
  // serve as tracks, each paired with the next name as car.
  const std::vector<std::string> names = {
      "<script>alert('x')</script>", "\"aspas\" & 'apóstrofos' </td>", "../../etc/passwd",
      std::string("Autódromo ") + std::string(60, 'x') + "\xF0\x9F\x8F\x81\xE2\x80\xAE",
      "<img src=x onerror=alert(1)>"};
  for (std::size_t i = 0; i < names.size(); ++i) {
    const auto r =
        post_lap("TurboKoala",
                 testing::league_lap(names[i], names[(i + 1) % names.size()], 1.0, 1765000000 + i),
                 "10.1.0." + std::to_string(i));
    ASSERT_EQ(r.status, 200) << r.body;
  }
  const auto home = get_json("/api/home");
  std::vector<std::string> tracks;
  for (const auto& tc : home["track_cars"].GetArray()) tracks.push_back(text(tc, "track"));
  for (const std::string& name : names) {
    EXPECT_NE(std::find(tracks.begin(), tracks.end(), name), tracks.end()) << name;
    // The car is the next name in the list, wrapping round, the same pairing used at upload.
    const auto board = get_json(
        "/api/leaderboard?track=" + url_encode(name) + "&car=" +
        url_encode(names[(std::find(names.begin(), names.end(), name) - names.begin() + 1) %
                         names.size()]));
    ASSERT_EQ(board["laps"].Size(), 1u) << name;
    EXPECT_EQ(text(board["laps"][0], "track"), name);
  }
  // Every page is the same static shell: no name is ever written into HTML.
  const net::HttpResponse shell = send(make_request("GET", base() + "/"));
  ASSERT_EQ(shell.status, 200);
  EXPECT_EQ(shell.content_type, "text/html; charset=utf-8");
  // Every page path, one with encoded markup among them, returns the identical shell, so names
  // reach the browser only through JSON.
  for (const std::string& page :
       std::vector<std::string>{"", "/TurboKoala", "/laps/1", "/compare/1/2",
                                "/best/theoretical?track=%3Cscript%3E&car=x", "/%3Cscript%3E"}) {
    const net::HttpResponse r = send(make_request("GET", base() + page));
    EXPECT_EQ(r.status, 200) << page;
    EXPECT_EQ(r.body, shell.body) << page;
  }
  EXPECT_EQ(shell.body.find("<script>"), std::string::npos);
}

TEST_F(SiteHandlerTest, EveryReplyCarriesTheSecurityHeaders) {
  // The set holds a page, a static asset, an API reply, a missing league and an upload refused by
  // check, so the headers must be added on every route, refusals included.
  const std::vector<net::HttpRequest> requests = {
      make_request("GET", "/"),
      make_request("GET", "/assets/site.js"),
      make_request("GET", base() + "/TurboKoala"),
      make_request("GET", base() + "/api/home"),
      make_request("GET", "/l/naoexiste"),
      make_request("POST", base() + std::string(UPLOAD_PATH), "{}",
                   {{"Content-Type", "text/html"}}),
  };
  for (const auto& request : requests) {
    const net::HttpResponse r = send(request);
    EXPECT_EQ(header_of(r, "X-Content-Type-Options"), "nosniff") << request.target;
    EXPECT_EQ(header_of(r, "X-Frame-Options"), "DENY") << request.target;
    EXPECT_EQ(header_of(r, "Referrer-Policy"), "no-referrer") << request.target;
    const std::string csp = header_of(r, "Content-Security-Policy");
    EXPECT_NE(csp.find("script-src 'self'"), std::string::npos) << request.target;
    // Scripts may come only from the site itself and never inline.
    EXPECT_EQ(csp.find("unsafe-inline"), std::string::npos) << request.target;
  }
  const net::HttpResponse landing = send(make_request("GET", "/"));
  EXPECT_NE(landing.body.find("/l/"), std::string::npos);
  EXPECT_EQ(send(make_request("GET", "/assets/site.js")).content_type,
            "text/javascript; charset=utf-8");
  // An unknown asset is a 404, not the shell.
  EXPECT_EQ(send(make_request("GET", "/assets/nada.js")).status, 404);
}

TEST_F(SiteHandlerTest, TwoPilotsLapsCompareAndTheTheoreticalBestNamesWhoseSectorEachIs) {
  const auto id_of = [](const net::HttpResponse& r) {
    return json::parse(r.body)["id"].GetInt64();
  };
  const auto a = id_of(post_lap(
      "Ana_Souza", testing::league_lap("Interlagos", "Stock Car Pro", 1.00, 1765000000, -6)));
  const auto b = id_of(post_lap(
      "TurboKoala", testing::league_lap("Interlagos", "Stock Car Pro", 1.01, 1765000100, 9)));
  const auto spa =
      id_of(post_lap("TurboKoala", testing::league_lap("Spa", "GT3", 1.0, 1765000200)));

  const auto cmp = get_json("/api/compare?a=" + std::to_string(a) + "&b=" + std::to_string(b));
  EXPECT_EQ(text(cmp["a"], "pilot_id"), "Ana_Souza");
  EXPECT_EQ(text(cmp["b"], "pilot_id"), "TurboKoala");
  // Ana's lap has the lower pace factor, 1.00 against 1.01, and the final gap comes out positive.
  EXPECT_GT(cmp["final_gap_s"].GetDouble(), 0.0);
  EXPECT_GT(cmp["distance_m"].Size(), 100u);
  // delta_s holds one value per distance_m point.
  EXPECT_EQ(cmp["delta_s"].Size(), cmp["distance_m"].Size());
  EXPECT_GT(cmp["corners"].Size(), 0u);
  const auto other = send(make_request(
      "GET", base() + "/api/compare?a=" + std::to_string(a) + "&b=" + std::to_string(spa)));
  // Laps of different tracks and cars are not compared: 400.
  EXPECT_EQ(other.status, 400);

  // '+' in the query stands for a space, as %20 did in the leaderboard query.
  const auto best = get_json("/api/theoretical-best?track=Interlagos&car=Stock+Car+Pro");
  EXPECT_EQ(best["lap_count"].GetInt(), 2);
  std::set<std::string> owners;
  for (const auto& s : best["sectors"].GetArray()) owners.insert(text(s["lap"], "pilot"));
  // Each pilot's style wins some corners: the sum takes sectors from both.
  EXPECT_EQ(owners, (std::set<std::string>{"Ana_Souza", "TurboKoala"}));
  // Taking each sector from whichever lap is faster there gives a sum below the fastest whole lap.
  EXPECT_LT(best["theoretical_best_s"].GetDouble(), best["fastest_lap_s"].GetDouble());
  EXPECT_EQ(text(best["fastest_lap"], "pilot"), "Ana_Souza");
  const auto own =
      get_json("/api/theoretical-best?track=Interlagos&car=Stock+Car+Pro&pilot=TurboKoala");
  // With pilot set only that pilot's Interlagos laps count: one.
  EXPECT_EQ(own["lap_count"].GetInt(), 1);
  // No laps for the track and car gives 404.
  get_json("/api/theoretical-best?track=Monza&car=GT3", 404);

  const auto lap = get_json("/api/laps/" + std::to_string(b));
  EXPECT_EQ(text(lap["summary"], "pilot_id"), "TurboKoala");
  EXPECT_GT(lap["corners"].Size(), 0u);
  EXPECT_GT(lap["samples"]["distance_m"].Size(), 100u);

  const auto profile = get_json("/api/pilots/TurboKoala");
  EXPECT_EQ(profile["laps"].Size(), 2u);
  // An unknown pilot is an empty list, not a 404.
  EXPECT_EQ(get_json("/api/pilots/Ninguem")["laps"].Size(), 0u);
  const auto near = get_json("/api/laps?near=" + std::to_string(a));
  // Two of the three stored laps are returned as near lap a.
  EXPECT_EQ(near["laps"].Size(), 2u);
}

}  // namespace
}  // namespace pistaro::site
