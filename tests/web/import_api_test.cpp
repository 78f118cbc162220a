// The panel's import over HTTP: the file's bytes as the body, a preview that writes nothing, the
// import that adds one library lap, refusals that change nothing.
#include <gtest/gtest.h>

#include <filesystem>
#include <string>
#include <vector>

#include "core/analysis/lap_export.h"
#include "core/formats/import_laps.h"
#include "core/library/storage.h"
#include "web/panel_harness.h"

namespace pistaro {
namespace {

namespace fs = std::filesystem;
using testing::PanelHarness;

std::vector<fs::path> files_under(const fs::path& root) {
  std::vector<fs::path> files;
  if (!fs::exists(root)) return files;
  for (const auto& entry : fs::recursive_directory_iterator(root))
    if (entry.is_regular_file()) files.push_back(entry.path());
  return files;
}

class ImportApi : public ::testing::Test {
 protected:
  PanelHarness panel;
  TelemetryStore store{panel.library_root()};
  // What the panel keeps from its start (its locks): an import that writes nothing leaves this.
  const std::vector<fs::path> at_start = files_under(panel.folder());
};

TEST_F(ImportApi, PreviewTellsWhatTheFileHoldsAndWritesNothing) {
  const auto reply = panel.send("POST", "/api/import/preview?name=i2.csv",
                                test::motec_csv_of(test::driven_lap(), true, false));
  ASSERT_EQ(reply.status, 200) << reply.body;
  const auto doc = reply.json();
  EXPECT_STREQ(doc["format"].GetString(), "CSV do MoTeC");
  EXPECT_STREQ(doc["track"].GetString(), "Interlagos");
  EXPECT_STREQ(doc["car"].GetString(), "Formula Vee");
  EXPECT_STREQ(doc["driver"].GetString(), "Piloto Convidado");
  EXPECT_EQ(doc["sample_count"].GetInt(), 300);
  ASSERT_EQ(doc["notes"].Size(), 1u);
  EXPECT_STREQ(doc["notes"][0].GetString(), "distância derivada da velocidade");
  EXPECT_EQ(files_under(panel.folder()), at_start);
}

// A lap bigger than the panel's other bodies may be (3,000 samples) comes in whole; the name in
// the query is only text in the label.
TEST_F(ImportApi, ImportsTheLapUnderTheConfirmedPair) {
  const LapData lap = test::driven_lap(3000, true);
  const std::string csv = lap_csv_text(lap);
  ASSERT_GT(csv.size(), 64u * 1024);
  const auto reply =
      panel.send("POST", "/api/import?name=..%2F..%2Fvolta.csv&track=Spa&car=GT3", csv);
  ASSERT_EQ(reply.status, 201) << reply.body;
  const auto doc = reply.json();
  EXPECT_STREQ(doc["reference"].GetString(), "written");
  const std::string id = doc["lap"]["id"].GetString();
  EXPECT_STREQ(doc["lap"]["label"].GetString(),
               "Importada de CSV do Pistaro \u00b7 ../../volta.csv");
  const auto stored = store.get_lap(id);
  ASSERT_TRUE(stored);
  EXPECT_EQ(stored->samples, lap.samples);
  EXPECT_EQ(stored->track, "Spa");
  EXPECT_EQ(files_under(store.laps_dir()).size(), 1u);
  EXPECT_FALSE(fs::exists(panel.folder() / "volta.csv"));
  const auto listed = panel.send("GET", "/api/laps?track=Spa").json();
  ASSERT_EQ(listed["laps"].Size(), 1u);
  EXPECT_EQ(listed["laps"][0]["id"].GetString(), id);
}

TEST_F(ImportApi, RefusalsChangeNothing) {
  const std::string ours = lap_csv_text(test::driven_lap());
  struct Case {
    std::string path;
    std::string body;
    int status;
    std::string error;
  };
  for (const Case& c : {
           Case{"/api/import?track=T&car=C", "isto não é uma volta\n", 400,
                "Formato não reconhecido"},
           Case{"/api/import?track=T&car=C", ours.substr(0, 2000), 400, "cortado"},
           Case{"/api/import", ours, 400, "não diz a pista e o carro"},
           Case{"/api/import?track=T&car=C&lap=dois", ours, 400, "Número de volta inválido"},
           Case{"/api/import/preview", "", 400, "vazio"},
       }) {
    SCOPED_TRACE(c.path + " " + c.error);
    const auto reply = panel.send("POST", c.path, c.body);
    EXPECT_EQ(reply.status, c.status);
    const auto doc = reply.json();
    ASSERT_TRUE(doc.IsObject() && doc.HasMember("error")) << reply.body;
    EXPECT_NE(std::string(doc["error"].GetString()).find(c.error), std::string::npos) << reply.body;
    EXPECT_EQ(files_under(panel.folder()), at_start);
  }
  // Only the panel's own page may import.
  const auto foreign =
      panel.send("POST", "/api/import?track=T&car=C", ours, {{"Origin", "http://evil.example"}});
  EXPECT_EQ(foreign.status, 403);
  EXPECT_EQ(files_under(panel.folder()), at_start);
}

}  // namespace
}  // namespace pistaro
