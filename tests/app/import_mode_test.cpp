// The command line's import, run as main() runs it, over an application folder of the test's own.
#include <gtest/gtest.h>

#include <filesystem>
#include <map>
#include <sstream>
#include <string>
#include <vector>

#include "app/startup.h"
#include "core/analysis/lap_export.h"
#include "core/formats/import_laps.h"
#include "core/library/reference_shelf.h"
#include "core/library/storage.h"
#include "core/settings/app_layout.h"
#include "core/util/atomic_file.h"
#include "test_support/temp_dir.h"

namespace pistaro {
namespace {

namespace fs = std::filesystem;

// Each test gets its own application folder and a separate input folder, so files_under_app sees
// only what the import itself wrote.
class ImportMode : public ::testing::Test {
 protected:
  // Only the application folder: a mode that prompted, opened a window or a browser would call
  // an empty function and fail the test.
  int run(std::vector<std::string> args) {
    StartupDeps deps;
    deps.app_root = [this] { return app.path(); };
    std::ostringstream o, e;
    // pistaro_main parses args as main would and writes to two local streams. Their texts are kept
    // in out and err for the assertions.
    const int status = pistaro_main(args, deps, o, e);
    out = o.str();
    err = e.str();
    return status;
  }

  // Walks the whole folder recursively but counts only regular files.
  std::vector<fs::path> files_under_app() const {
    std::vector<fs::path> files;
    for (const auto& entry : fs::recursive_directory_iterator(app.path()))
      if (entry.is_regular_file()) files.push_back(entry.path());
    return files;
  }

  // Inputs are written outside the application folder, so they never show up among its files.
  fs::path write_input(const std::string& name, const std::string& bytes) {
    const fs::path file = inputs.path() / name;
    write_file_atomic(file, bytes);
    return file;
  }

  TempDir app;
  TempDir inputs;
  std::string out;
  std::string err;
};

// A CSV in the program's own format, with track and car given, becomes one library lap. The whole
// out text is checked, including the formatted lap time and the line saying it is now the
// reference for Spa and GT3.
TEST_F(ImportMode, ImportsOurCsvAsALibraryLapAndTheReferenceOfItsPair) {
  const LapData lap = test::driven_lap();
  const fs::path file = write_input("volta.csv", lap_csv_text(lap));
  ASSERT_EQ(run({"--import", file.string(), "--track", "Spa", "--car", "GT3"}), 0) << err;
  EXPECT_EQ(err, "");
  // Store and shelf are opened through the same AppLayout, so the test reads exactly where the
  // import wrote.
  TelemetryStore store(AppLayout::of_app(app.path()).library());
  const std::vector<LapSummary> laps = store.list_laps();
  ASSERT_EQ(laps.size(), 1u);
  EXPECT_EQ(out, "Volta importada: " + laps[0].id +
                     "\nImportada de CSV do Pistaro \u00b7 volta.csv\nSpa \u00b7 GT3 \u00b7 " +
                     _format_time(lap.lap_time_s) +
                     "\nAgora é a referência de sua pista e carro.\n");
  // The samples must come through unchanged, both in the library and on the reference shelf.
  EXPECT_EQ(store.get_lap(laps[0].id)->samples, lap.samples);
  ReferenceShelf shelf(AppLayout::of_app(app.path()).references());
  EXPECT_EQ(shelf.load("Spa", "GT3").lap->samples, lap.samples);
}

TEST_F(ImportMode, TakesTheFilesOwnTrackAndCarWhenNoneAreGiven) {
  // Without --track or --car, the file's own Interlagos and Formula Vee are used, and the report
  // mentions that distance was derived from speed.
  const fs::path file = write_input("i2.csv", test::motec_csv_of(test::driven_lap(), true, false));
  ASSERT_EQ(run({"--import", file.string()}), 0) << err;
  const std::vector<LapSummary> laps =
      TelemetryStore(AppLayout::of_app(app.path()).library()).list_laps();
  ASSERT_EQ(laps.size(), 1u);
  EXPECT_EQ(laps[0].track, "Interlagos");
  EXPECT_EQ(laps[0].car, "Formula Vee");
  EXPECT_NE(out.find("distância derivada da velocidade"), std::string::npos) << out;
}

// Refusals write nothing at all: not the library's folders, not a reference.
TEST_F(ImportMode, RefusalsSayWhatToDoAndWriteNothing) {
  const LapData lap = test::driven_lap();
  const fs::path ours = write_input("volta.csv", lap_csv_text(lap));
  // The first 3000 characters of a valid CSV, meant to be refused as a cut file.
  const fs::path bad = write_input("ruim.csv", lap_csv_text(lap).substr(0, 3000));
  struct Case {
    std::vector<std::string> args;
    int status;
    std::string error;
  };
  // A missing track or car, a cut file and a folder path each end with 1 and a hint. A non-numeric
  // --lap is a command-line error and ends with 2.
  const Case cases[] = {
      {{"--import", ours.string()},
       1,
       "O arquivo não diz a pista nem o carro da volta: passe --track PISTA e --car CARRO.\n"},
      {{"--import", ours.string(), "--track", "Spa"},
       1,
       "O arquivo não diz o carro da volta: passe --track PISTA e --car CARRO.\n"},
      {{"--import", bad.string(), "--track", "T", "--car", "C"},
       1,
       "Não foi possível importar: Arquivo cortado"},
      {{"--import", inputs.path().string(), "--track", "T", "--car", "C"}, 1, "é uma pasta"},
      {{"--import", ours.string(), "--lap", "dois"}, 2, "valor inteiro inválido para --lap"},
  };
  // Cases are told apart in failures by their last argument.
  for (const Case& c : cases) {
    SCOPED_TRACE(c.args.back());
    EXPECT_EQ(run(c.args), c.status);
    EXPECT_NE(err.find(c.error), std::string::npos) << err;
    EXPECT_EQ(out, "");
    EXPECT_TRUE(files_under_app().empty());
  }
}

}  // namespace
}  // namespace pistaro
