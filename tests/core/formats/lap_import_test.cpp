#include "core/formats/lap_import.h"

#include <gtest/gtest.h>

#include <filesystem>
#include <functional>
#include <map>
#include <optional>
#include <string>
#include <vector>

#include "core/analysis/lap_document.h"
#include "core/analysis/lap_export.h"
#include "core/formats/import_error.h"
#include "core/formats/import_laps.h"
#include "core/util/atomic_file.h"
#include "test_support/temp_dir.h"

namespace pistaro {
namespace {

namespace fs = std::filesystem;

// Every file under a folder with its bytes: what "nothing changed" is checked against.
std::map<fs::path, std::string> contents_of(const fs::path& root) {
  std::map<fs::path, std::string> out;
  for (const auto& entry : fs::recursive_directory_iterator(root)) {
    if (entry.is_regular_file()) out[entry.path()] = read_whole_file(entry.path());
  }
  return out;
}

std::string replace_first(std::string text, const std::string& from, const std::string& to) {
  const auto at = text.find(from);
  if (at != std::string::npos) text.replace(at, from.size(), to);
  return text;
}

std::string cut_after_rows(const std::string& text, int rows) {
  std::size_t at = 0;
  for (int i = 0; i < rows; ++i) at = text.find('\n', at) + 1;
  return text.substr(0, at);
}

// The text with the cell of a row (0-based, counting every line) set to `value`; a value of
// nullopt removes the cell.
std::string with_cell(const std::string& text, int row, int column,
                      std::optional<std::string> value) {
  std::size_t start = 0;
  for (int i = 0; i < row; ++i) start = text.find('\n', start) + 1;
  const std::size_t end = text.find('\n', start);
  std::vector<std::string> cells;
  std::string line = text.substr(start, end - start);
  for (std::size_t at = 0;;) {
    const std::size_t comma = line.find(',', at);
    cells.push_back(line.substr(at, comma - at));
    if (comma == std::string::npos) break;
    at = comma + 1;
  }
  if (value) {
    cells[static_cast<std::size_t>(column)] = *value;
  } else {
    cells.erase(cells.begin() + column);
  }
  std::string joined;
  for (const std::string& cell : cells) joined += (joined.empty() ? "" : ",") + cell;
  return text.substr(0, start) + joined + text.substr(end);
}

struct BadFile {
  std::string name;
  std::string bytes;
  std::string error;  // a part of the message the user sees
};

// The bad files of the two CSV formats; those of the .ld are in the .ld's own tests.
std::vector<BadFile> bad_csv_files() {
  const LapData lap = test::driven_lap(300, true);
  const std::string ours = lap_csv_text(lap);
  const std::string motec = test::motec_csv_of(lap, true, false);
  const std::size_t half = ours.size() / 2;
  return {
      {"ours: cut in a row", ours.substr(0, ours.find('\n', half) - 5), "cortado"},
      {"ours: cut after a cell", ours.substr(0, ours.find(',', half) + 1), "cortado"},
      {"ours: wrong header", replace_first(ours, "distance_m", "distancia"),
       "Formato não reconhecido"},
      {"ours: a row short of a channel", with_cell(ours, 5, 6, std::nullopt), "valores"},
      {"ours: NaN", with_cell(ours, 3, 4, "nan"), "não é um número finito"},
      {"ours: infinity", with_cell(ours, 9, 7, "inf"), "não é um número finito"},
      {"ours: few samples", cut_after_rows(ours, 40), "Amostras de menos"},
      {"ours: header only", cut_after_rows(ours, 1), "Amostras de menos"},
      {"ours: a value too many", with_cell(ours, 9, 7, "1,2"), "valores"},
      {"motec: cut in the details", motec.substr(0, 200), "Arquivo cortado"},
      {"motec: cut after the names", motec.substr(0, motec.find("\"s\",\"m/s\"")),
       "Arquivo cortado"},
      {"motec: cut in a quote", motec.substr(0, motec.rfind('"') - 2), "aspas"},
      {"motec: wrong format", replace_first(motec, "MoTeC CSV File", "AiM CSV File"),
       "Formato não reconhecido"},
      {"motec: a row short of a channel", with_cell(motec, 20, 0, std::nullopt),
       "canais de comprimentos diferentes"},
      {"motec: absurd rate", test::motec_csv_of(lap, true, false, "1e9"), "Taxa de amostragem"},
      {"motec: zero rate", test::motec_csv_of(lap, true, false, "0"), "Taxa de amostragem"},
      {"motec: NaN", with_cell(motec, 30, 6, "\"nan\""), "NaN"},
      {"motec: infinity", with_cell(motec, 30, 6, "\"-inf\""), "NaN"},
      {"motec: a word for a number", with_cell(motec, 30, 6, "\"x\""), "Valor inválido"},
      {"motec: few samples", cut_after_rows(motec, 14 + 2 + 2 + 50), "Amostras de menos"},
      {"motec: no speed", replace_first(motec, "Ground Speed", "Wind Speed"), "velocidade"},
      {"motec: time runs back", with_cell(motec, 18, 0, "\"50\""), "tempo volta para trás"},
      {"motec: unknown unit", replace_first(motec, "\"m/s\"", "\"furlong\""), "Unidade"},
      {"binary noise", std::string("\x89PNG\r\n\x1a\n\0\0\0", 12), "Formato não reconhecido"},
  };
}

TEST(LapImport, BadFilesAreRefusedWithAReasonAndChangeNothing) {
  TempDir dir;
  TelemetryStore store(dir.path() / "data");
  ReferenceShelf shelf(dir.path() / "laps");
  store.save_lap(test::driven_lap(), {});  // a library that is not empty
  const fs::path file = dir.path() / "in" / "lap.csv";
  fs::create_directories(file.parent_path());
  for (const BadFile& bad : bad_csv_files()) {
    SCOPED_TRACE(bad.name);
    write_file_atomic(file, bad.bytes);
    const auto before = contents_of(dir.path());
    try {
      save_imported_lap(store, &shelf, read_lap_file(file), {"T", "C", "lap.csv"});
      ADD_FAILURE() << "imported";
    } catch (const ImportError& e) {
      EXPECT_NE(std::string(e.what()).find(bad.error), std::string::npos) << e.what();
    }
    EXPECT_EQ(contents_of(dir.path()), before);
  }
}

// An imported lap is a library lap like any other: listed under the confirmed pair, read back
// whole, with a label that says where it came from; it is offered to the shelf as a recorded lap
// is, so it becomes the pair's reference only when it is the fastest.
TEST(LapImport, SavesALibraryLapAndOffersItToTheShelf) {
  TempDir dir;
  TelemetryStore store(dir.path() / "data");
  ReferenceShelf shelf(dir.path() / "laps");
  const LapData lap = test::driven_lap();
  const fs::path file = dir.path() / "volta rápida.csv";
  write_file_atomic(file, lap_csv_text(lap));

  const ImportResult first =
      save_imported_lap(store, &shelf, read_lap_file(file), {"Spa", "GT3", "volta rápida.csv"});
  EXPECT_EQ(first.summary.label, "Importada de CSV do Pistaro \u00b7 volta rápida.csv");
  EXPECT_EQ(first.reference, ShelfWrite::written);
  const std::optional<LapData> stored = store.get_lap(first.summary.id);
  ASSERT_TRUE(stored);
  EXPECT_EQ(stored->track, "Spa");
  EXPECT_EQ(stored->car, "GT3");
  EXPECT_EQ(stored->samples, lap.samples);
  EXPECT_EQ(stored->lap_time_s, lap.lap_time_s);
  const auto listed = store.list_laps({.track = "Spa", .car = "GT3"});
  ASSERT_EQ(listed.size(), 1u);
  EXPECT_EQ(listed[0].id, first.summary.id);
  EXPECT_EQ(shelf.load("Spa", "GT3").lap->lap_time_s, lap.lap_time_s);

  // A slower copy goes to the library; the shelf keeps the faster lap.
  LapData slower = lap;
  for (Sample& s : slower.samples) s.time_s *= 1.1;
  write_file_atomic(file, lap_csv_text(slower));
  const ImportResult second = save_imported_lap(store, &shelf, read_lap_file(file), {"Spa", "GT3"});
  EXPECT_EQ(second.reference, ShelfWrite::kept_faster);
  EXPECT_NE(second.summary.id, first.summary.id);
  EXPECT_EQ(store.list_laps().size(), 2u);
  EXPECT_EQ(shelf.load("Spa", "GT3").lap->lap_time_s, lap.lap_time_s);
}

// The file's own track and car stand when the user gives none; without either, nothing is saved.
TEST(LapImport, TheFilesOwnPairIsProposedAndANamelessLapIsRefused) {
  TempDir dir;
  TelemetryStore store(dir.path() / "data");
  const LapData lap = test::driven_lap();
  const ImportResult named = save_imported_lap(
      store, nullptr, read_imported_lap(test::motec_csv_of(lap, true, false)), {});
  EXPECT_EQ(named.summary.track, "Interlagos");
  EXPECT_EQ(named.summary.car, "Formula Vee");
  EXPECT_FALSE(named.reference);
  EXPECT_EQ(named.summary.label,
            "Piloto Convidado \u00b7 Importada de CSV do MoTeC \u00b7 distância derivada da "
            "velocidade");

  const auto before = store.list_laps().size();
  EXPECT_THROW(save_imported_lap(store, nullptr, read_imported_lap(lap_csv_text(lap)), {"", "C"}),
               ImportError);
  EXPECT_EQ(store.list_laps().size(), before);
  const ImportResult given =
      save_imported_lap(store, nullptr, read_imported_lap(lap_csv_text(lap)), {"T", "C"});
  EXPECT_EQ(given.summary.track, "T");
}

}  // namespace
}  // namespace pistaro
