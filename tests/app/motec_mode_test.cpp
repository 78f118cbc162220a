/*
 * Tests run_export_motec, which looks up a lap by id in a library folder and writes its .ld and
 * .ldx pair into a destination folder. It reports on out or err and returns 0 or 1. The fixture
 * builds a temporary application folder holding one demo lap saved for a pilot, plus an empty
 * output folder. run captures both streams, and written lists the output folder's names, sorted.
 * The last test reaches the same export through pistaro_main.
 */
#include "app/motec_mode.h"

#include <gtest/gtest.h>

#include <algorithm>
#include <filesystem>
#include <sstream>

#include "app/startup.h"
#include "core/analysis/demo_reference.h"
#include "core/formats/motec_ld.h"
#include "core/library/storage.h"
#include "core/util/atomic_file.h"
#include "test_support/temp_dir.h"

namespace pistaro {
namespace {

namespace fs = std::filesystem;

// An application folder whose library holds the demo lap, driven by a pilot.
class ExportMotec : public ::testing::Test {
 protected:
  // The pilot's name and the note saved with the lap here are what the exported header must later
  // carry as driver and comment.
  ExportMotec() {
    TelemetryStore store(library());
    const Pilot pilot = store.create_pilot("Koala_Veloz");
    lap_id = store.save_lap(build_demo_reference(), {pilot.id, "minha melhor"}).id;
    fs::create_directory(out_dir());
  }

  fs::path library() const { return root.path() / "data"; }
  // A folder name with an accent, so the paths in messages and file names are checked with
  // non-ASCII text.
  fs::path out_dir() const { return root.path() / "saída"; }
  std::string out_arg() const { return out_dir().string(); }

  int run(const std::string& id, const std::string& dir) {
    std::ostringstream o, e;
    const int status = run_export_motec(library(), id, dir, o, e);
    out = o.str();
    err = e.str();
    return status;
  }
  // Sorted, so comparisons with {LD, LDX} do not depend on directory order.
  std::vector<std::string> written() const {
    std::vector<std::string> names;
    for (const auto& entry : fs::directory_iterator(out_dir()))
      names.push_back(entry.path().filename().string());
    std::sort(names.begin(), names.end());
    return names;
  }

  TempDir root;
  std::string lap_id;
  std::string out, err;
};

// The expected names join the demo's venue, vehicle and lap time; the 91.4 s lap appears as
// 1-31.400.
const char* const LD = "Demo_Interlagos_Stock_Car_Demo_1-31.400.ld";
const char* const LDX = "Demo_Interlagos_Stock_Car_Demo_1-31.400.ldx";

TEST_F(ExportMotec, WritesBothFilesOfTheLap) {
  // A file already there is replaced whole.
  write_file_atomic(out_dir() / LD, "old");
  ASSERT_EQ(run(lap_id, out_arg()), 0) << err;
  EXPECT_EQ(err, "");
  EXPECT_EQ(out, "Volta exportada para o MoTeC i2: " + out_arg() + "/" + LD + " e " + out_arg() +
                     "/" + LDX + "\n");
  EXPECT_EQ(written(), (std::vector<std::string>{LD, LDX}));  // no temporary left behind

  // The written .ld is read back, and its header must name the pilot, venue, vehicle, lap id and
  // note.
  const MotecSession session = read_ld(read_whole_file(out_dir() / LD));
  EXPECT_EQ(session.driver, "Koala_Veloz");
  EXPECT_EQ(session.venue, "Demo Interlagos");
  EXPECT_EQ(session.vehicle, "Stock Car Demo");
  EXPECT_EQ(session.session, lap_id);
  EXPECT_EQ(session.comment, "minha melhor");
  // The .ldx beacons mark the lap's start at 0 and its end at 91.4 s.
  EXPECT_EQ(read_ldx(read_whole_file(out_dir() / LDX)).beacon_times_s,
            (std::vector<double>{0.0, 91.4}));
}

// An empty dir means the current folder, and the message then shows "./" before each name. The
// working directory is restored before the ASSERT, so a failure cannot leave it changed.
TEST_F(ExportMotec, WithoutOutWritesIntoTheCurrentFolder) {
  const fs::path before = fs::current_path();
  fs::current_path(out_dir());
  const int status = run(lap_id, "");
  fs::current_path(before);
  ASSERT_EQ(status, 0) << err;
  EXPECT_EQ(out, std::string("Volta exportada para o MoTeC i2: ./") + LD + " e ./" + LDX + "\n");
  EXPECT_EQ(written(), (std::vector<std::string>{LD, LDX}));
}

TEST_F(ExportMotec, FailuresSayWhyAndWriteNothing) {
  struct Case {
    std::string id, dir, message;
  };
  const fs::path file = root.path() / "arquivo";
  write_file_atomic(file, "x");
  // An id that climbs out of the library, or one holding an escape sequence, is simply not found;
  // the escape byte is shown as U+FFFD in UTF-8. A path that is a plain file counts as a missing
  // destination.
  const std::vector<Case> cases = {
      {"naoexiste123", out_arg(), "Volta não encontrada: naoexiste123.\n"},
      {"../data/pilots", out_arg(), "Volta não encontrada: ../data/pilots.\n"},
      {"a\x1b[2Jb", out_arg(), "Volta não encontrada: a\xEF\xBF\xBD[2Jb.\n"},
      {lap_id, (root.path() / "nao-ha").string(),
       "A pasta de destino não existe: " + (root.path() / "nao-ha").string() + ".\n"},
      {lap_id, file.string(), "A pasta de destino não existe: " + file.string() + ".\n"},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.id + " " + c.dir);
    EXPECT_EQ(run(c.id, c.dir), 1);
    EXPECT_EQ(out, "");
    EXPECT_EQ(err, c.message);
    EXPECT_TRUE(written().empty());
  }
}

// With the demo cut to one sample, the export refuses with a message that starts with the lap id,
// and nothing is written.
TEST_F(ExportMotec, ALapTooShortToExportIsAnError) {
  LapData lap = build_demo_reference();
  lap.samples.resize(1);
  const std::string id = TelemetryStore(library()).save_lap(lap).id;
  EXPECT_EQ(run(id, out_arg()), 1);
  EXPECT_EQ(
      err.rfind("Não foi possível exportar a volta " + id + ": A volta tem amostras de menos", 0),
      0u)
      << err;
  EXPECT_TRUE(written().empty());
}

// Exporting from a library folder that does not exist reports the lap as not found and must not
// create that folder.
TEST_F(ExportMotec, AMissingLibraryIsNotCreated) {
  fs::remove_all(library());
  EXPECT_EQ(run(lap_id, out_arg()), 1);
  EXPECT_EQ(err, "Volta não encontrada: " + lap_id + ".\n");
  EXPECT_FALSE(fs::exists(library()));
}

// The same export reached through pistaro_main: with --out it writes the pair, and an unknown id
// ends with 1 and the same message as a direct call.
TEST_F(ExportMotec, RunsFromTheCommandLine) {
  StartupDeps deps;
  deps.app_root = [this] { return root.path(); };
  std::ostringstream o, e;
  EXPECT_EQ(pistaro_main({"--export-motec", lap_id, "--out", out_arg()}, deps, o, e), 0) << e.str();
  EXPECT_EQ(written(), (std::vector<std::string>{LD, LDX}));
  std::ostringstream o2, e2;
  EXPECT_EQ(pistaro_main({"--export-motec", "zzz"}, deps, o2, e2), 1);
  EXPECT_EQ(e2.str(), "Volta não encontrada: zzz.\n");
}

}  // namespace
}  // namespace pistaro
