// Test-only: a league site over a SQLite store in the given folder: a league filled with laps of
// several pilots on two tracks, and another whose one lap has a track and car named with markup,
// served on an ephemeral port of 127.0.0.1. Prints "PORT <n> TOKEN <league> OTHER <other league>"
// and serves until its standard input closes.
// Driven by site_browser_test.mjs, which also takes the screenshots of the docs from it.
#include <cstdio>
#include <filesystem>
#include <iostream>
#include <string>
#include <thread>

#include "core/analysis/lap_document.h"
#include "net/http_server.h"
#include "site/site_handler.h"
#include "site/site_http.h"
#include "site/site_laps.h"
#include "site/store/site_store.h"

namespace {

using pistaro::testing::league_lap;

// A markup track and car: the browser test checks that they show as text and never run.
constexpr const char* HOSTILE_TRACK = "<img src=x onerror=\"window.__pwned=1\">";
constexpr const char* HOSTILE_CAR = "\"><script>window.__pwned=2</script>";

void fill(pistaro::site::SiteStore& store, std::int64_t league) {
  const double day = 86400.0;
  const double t0 = 1'765'000'000.0;
  struct Entry {
    const char* pilot;
    const char* track;
    const char* car;
    double pace;
    double style;
    int day;
  };
  const Entry entries[] = {
      {"Ana_Souza", "Interlagos", "Stock Car Pro", 1.012, -6, 0},
      {"Ana_Souza", "Interlagos", "Stock Car Pro", 1.004, -6, 2},
      {"Ana_Souza", "Interlagos", "Stock Car Pro", 1.000, -6, 5},
      {"Ana_Souza", "Interlagos", "Stock Car Pro", 1.006, -6, 7},
      {"TurboKoala", "Interlagos", "Stock Car Pro", 1.020, 9, 0},
      {"TurboKoala", "Interlagos", "Stock Car Pro", 1.011, 9, 1},
      {"TurboKoala", "Interlagos", "Stock Car Pro", 1.003, 9, 3},
      {"TurboKoala", "Interlagos", "Stock Car Pro", 1.007, 9, 6},
      {"TurboKoala", "Interlagos", "Stock Car Pro", 1.001, 9, 8},
      {"Bia-Rocha", "Interlagos", "Stock Car Pro", 1.015, 3, 4},
      {"Bia-Rocha", "Interlagos", "Stock Car Pro", 1.009, 3, 6},
      {"MarcosV", "Interlagos", "Stock Car Pro", 1.024, -2, 7},
      {"TurboKoala", "Spa-Francorchamps", "GT3 Gen2", 1.00, 4, 2},
      {"Ana_Souza", "Spa-Francorchamps", "GT3 Gen2", 1.006, -5, 3},
      {"Bia-Rocha", "Spa-Francorchamps", "GT3 Gen2", 1.013, 1, 5},
  };
  int i = 0;
  for (const Entry& e : entries) {
    const pistaro::LapData lap =
        league_lap(e.track, e.car, e.pace, t0 + e.day * day + 3600.0 * (i++ % 5), e.style);
    store.insert_lap(league, e.pilot, lap, pistaro::lap_document_text(lap));
  }
}

}  // namespace

int main(int argc, char** argv) {
  if (argc < 2) {
    std::cerr << "uso: site_fixture PASTA" << std::endl;
    return 2;
  }
  const auto store = pistaro::site::SiteStore::open("", argv[1]);
  const auto league = store->create_league("Liga Paulista de Endurance");
  const auto other = store->create_league("Outra Liga");
  fill(*store, league.league.id);
  const pistaro::LapData hostile = league_lap(HOSTILE_TRACK, HOSTILE_CAR, 1.0, 1'765'100'000.0);
  store->insert_lap(other.league.id, "MarcosV", hostile, pistaro::lap_document_text(hostile));

  pistaro::site::SiteHandler handler(*store, {});
  const pistaro::net::HttpServerOptions options = pistaro::site::site_server_options();
  pistaro::net::HttpServer server(
      [&](const pistaro::net::HttpRequest& r) { return handler.handle(r); }, options,
      [&](const pistaro::net::HttpRequest& r) { return handler.check(r); });
  if (!server.bind("127.0.0.1", 0)) return 1;
  std::cout << "PORT " << server.port() << " TOKEN " << league.token << " OTHER " << other.token
            << std::endl;
  std::thread watcher([&] {
    while (std::getchar() != EOF) {
    }
    server.stop();
  });
  server.run();
  watcher.join();
  return 0;
}
