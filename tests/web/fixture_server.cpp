// Test-only: fills a lap library in the given folder with a few laps on two tracks, serves it with
// the web panel on an ephemeral port of 127.0.0.1, prints "PORT <n>" and serves until its
// standard input closes. Driven by browser_test.mjs; with "--analysis" (browser_analysis_test.mjs)
// the library also holds laps that each win other corners, a lap named after a pilot but not
// assigned to one, a track whose name is markup and two laps of a track with positions (the
// track map); with "--league" (browser_league_test.mjs) a
// stand-in league site runs beside the panel, saved in data/pilot.json as the overlay saves it,
// with two laps of Interlagos · Formula Ultimate on its leaderboard: #7 of that pair and #8, a lap
// of Spa that the panel must refuse.
#include <chrono>
#include <cstdio>
#include <filesystem>
#include <iostream>
#include <optional>
#include <string>
#include <thread>

#include "core/analysis/lap_document.h"
#include "core/league/upload_outbox.h"
#include "core/library/storage.h"
#include "core/settings/pilot_settings.h"
#include "core/util/atomic_file.h"
#include "test_support/league_site_server.h"
#include "web/panel_server.h"
#include "web/synthetic_laps.h"

namespace {

using pistaro::LapData;
using pistaro::testing::synthetic_lap;
using pistaro::testing::SyntheticLapRecipe;

// `variant` moves the corners a little, so laps of one track differ in shape and not only in pace.
LapData lap(const std::string& track, const std::string& car, double pace, double created_at,
            int variant = 0) {
  SyntheticLapRecipe recipe;
  recipe.track = track;
  recipe.car = car;
  recipe.pace = pace;
  recipe.created_at = created_at;
  if (track.starts_with("Spa")) {
    recipe.length_m = 7004.0;
    recipe.sample_count = 3200;
    recipe.corners = {{0.05, 75.0}, {0.12, 230.0}, {0.30, 110.0}, {0.44, 150.0},
                      {0.58, 95.0}, {0.77, 190.0}, {0.96, 60.0}};
  }
  const double speed_shift[] = {-9.0, 11.0, -6.0, 8.0, -10.0, 7.0, -5.0};
  for (std::size_t i = 0; i < recipe.corners.size(); ++i) {
    recipe.corners[i].first += 0.004 * variant;
    recipe.corners[i].second += speed_shift[i % 7] * variant;
  }
  return synthetic_lap(recipe);
}

void fill(const std::filesystem::path& folder) {
  pistaro::TelemetryStore store(folder / "data");
  const auto ana = store.create_pilot("Ana Souza", "76561198000000001", "Referência da equipe");
  const auto bruno = store.create_pilot("Bruno", "TurboKoala");
  const double day = 86400.0;
  const double t0 = 1'765'000'000.0;
  struct Entry {
    std::string track, car;
    double pace;
    std::string pilot;
    int variant;
  };
  const Entry entries[] = {
      {"Interlagos", "Formula Ultimate", 1.000, ana.id, 0},
      {"Interlagos", "Formula Ultimate", 1.012, bruno.id, -1},
      {"Spa-Francorchamps", "GT3 Gen2", 1.000, bruno.id, 0},
      {"Interlagos", "Stock Car Pro", 1.030, "", 0},
      {"Spa-Francorchamps", "GT3 Gen2", 1.008, ana.id, 1},
      {"Interlagos", "Formula Ultimate", 1.000, ana.id, 1},
  };
  // Oldest first, each file a minute older than the next, so the list order is known.
  const auto now = std::filesystem::file_time_type::clock::now();
  // The outbox of the overlay beside the library: the newest lap sent, the next one given up by
  // the site, the one before still waiting.
  const auto outbox = folder / "data" / pistaro::OUTBOX_FOLDER;
  std::filesystem::create_directories(outbox);
  int i = 0;
  for (const Entry& e : entries) {
    const auto summary = store.save_lap(lap(e.track, e.car, e.pace, t0 + i * day, e.variant),
                                        {.pilot_id = e.pilot, .label = {}, .lap_id = {}});
    std::filesystem::last_write_time(store.laps_dir() / (summary.id + ".json"),
                                     now - std::chrono::minutes(10 - i));
    if (i == 5) pistaro::write_file_atomic(outbox / (summary.id + ".sent"), "");
    if (i == 4 || i == 3) pistaro::write_file_atomic(outbox / (summary.id + ".json"), "{}");
    if (i == 4) {
      pistaro::write_file_atomic(outbox / (summary.id + ".failed"), "piloto n\u00e3o cadastrado");
    }
    ++i;
  }
  std::filesystem::create_directories(store.reference_dir());
  pistaro::write_file_atomic(
      store.reference_dir() / "Interlagos__Formula_Ultimate.json",
      pistaro::lap_document_text(lap("Interlagos", "Formula Ultimate", 1.02, t0 - day)));
}

// Three more Formula Ultimate laps of Interlagos, each a little quicker than the base lap in some
// corners and slower in the others, so their best sectors come from different laps.
void fill_analysis(const std::filesystem::path& folder) {
  pistaro::TelemetryStore store(folder / "data");
  store.create_pilot("Carla Dias");
  const double t0 = 1'765'000'000.0 + 10 * 86400.0;
  // Per lap, the change of each corner's minimum speed (km/h).
  const double corner_shift[3][6] = {{4.0, -3.0, 5.0, -2.0, 3.0, -4.0},
                                     {-3.0, 4.0, -2.0, 5.0, -4.0, 3.0},
                                     {-1.0, -1.0, -1.0, -1.0, 6.0, -1.0}};
  for (int i = 0; i < 3; ++i) {
    SyntheticLapRecipe recipe;
    recipe.pace = 1.001;
    recipe.created_at = t0 + i * 3600.0;
    for (std::size_t c = 0; c < recipe.corners.size(); ++c) {
      recipe.corners[c].second += corner_shift[i][c];
    }
    store.save_lap(
        synthetic_lap(recipe),
        {.pilot_id = {}, .label = i == 0 ? "Carla Dias · treino noturno" : "", .lap_id = {}});
  }
  store.save_lap(lap("<img src=x onerror=alert(7)>", "GT3 Gen2", 1.0, t0 + 5 * 3600.0),
                 {.pilot_id = {}, .label = "<b>marcada</b>", .lap_id = {}});
  // Two laps with positions, for the track map: the second quicker in some corners and slower in
  // others, so that its line shows both.
  for (int i = 0; i < 2; ++i) {
    SyntheticLapRecipe recipe;
    recipe.track = "Velocitta";
    recipe.length_m = 3500.0;
    recipe.positions = true;
    recipe.created_at = t0 + (6 + i) * 3600.0;
    if (i == 1) {
      const double shift[] = {-12.0, 9.0, -10.0, 8.0, -9.0, 10.0};
      for (std::size_t c = 0; c < recipe.corners.size(); ++c) recipe.corners[c].second += shift[c];
    }
    store.save_lap(synthetic_lap(recipe), {.pilot_id = {}, .label = {}, .lap_id = {}});
  }
}

void fill_league(const std::filesystem::path& folder, pistaro::testing::LeagueSiteServer& site) {
  pistaro::save_pilot(folder / "data" / "pilot.json", "TurboKoala", site.url());
  site.set_leaderboard(
      R"({"track": "Interlagos", "car": "Formula Ultimate", "laps": [)"
      R"({"id": 7, "pilot": "Lider_da_Liga", "lap_time_s": 88.123, "created_at": 1765100000,)"
      R"( "url": ")" +
      site.url() +
      R"(/laps/7"},)"
      R"({"id": 8, "pilot": "<b>Intruso</b>", "lap_time_s": 89.5, "created_at": 1765200000}]})");
  site.set_document(7, pistaro::lap_document_text(
                           lap("Interlagos", "Formula Ultimate", 0.97, 1'765'100'000.0, 2)));
  site.set_document(
      8, pistaro::lap_document_text(lap("Spa-Francorchamps", "GT3 Gen2", 1.0, 1'765'200'000.0)));
}

}  // namespace

int main(int argc, char** argv) {
  const std::string option = argc == 3 ? argv[2] : "";
  const bool analysis = option == "--analysis";
  const bool league = option == "--league";
  if (argc != 2 && !analysis && !league) {
    std::cerr << "usage: web_panel_fixture <folder> [--analysis | --league]\n";
    return 2;
  }
  const std::filesystem::path folder = argv[1];
  fill(folder);
  if (analysis) fill_analysis(folder);
  std::optional<pistaro::testing::LeagueSiteServer> site;
  if (league) fill_league(folder, site.emplace());
  pistaro::web::WebPanel panel(folder / "data");
  const int port = panel.bind_to_any_port("127.0.0.1");
  if (port <= 0) return 1;
  std::thread stdin_watch([&] {
    while (std::getchar() != EOF) {
    }
    panel.stop();
  });
  std::thread server([&] { panel.listen_after_bind(); });
  while (!panel.running()) std::this_thread::sleep_for(std::chrono::milliseconds(5));
  std::cout << "PORT " << port << std::endl;
  server.join();
  stdin_watch.join();
  return 0;
}
