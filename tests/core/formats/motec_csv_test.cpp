#include "core/formats/motec_csv.h"

#include <gtest/gtest.h>

#include <string>

#include "core/formats/import_error.h"
#include "core/formats/import_laps.h"
#include "core/formats/lap_import.h"
#include "core/util/atomic_file.h"

namespace pistaro {
namespace {

// The lap read from i2's export keeps what the file holds, in our units, whichever axes it has:
// the missing one is integrated from the speed and said so.
TEST(MotecCsv, ReadsTheLapWhicheverAxesTheExportHas) {
  const LapData lap = test::driven_lap(300, false);
  struct Case {
    bool time, distance;
    std::vector<std::string> notes;
  };
  for (const Case& c :
       {Case{true, true, {}}, Case{true, false, {"distância derivada da velocidade"}},
        Case{false, true, {"tempo derivado da velocidade"}}}) {
    SCOPED_TRACE(std::string(c.time ? "time " : "") + (c.distance ? "distance" : ""));
    const ImportedLap imported = read_imported_lap(test::motec_csv_of(lap, c.time, c.distance));
    EXPECT_EQ(imported.format_name, "CSV do MoTeC");
    EXPECT_EQ(imported.lap.track, "Interlagos");
    EXPECT_EQ(imported.lap.car, "Formula Vee");
    EXPECT_EQ(imported.driver, "Piloto Convidado");
    EXPECT_EQ(imported.notes, c.notes);
    const std::vector<Sample>& got = imported.lap.samples;
    ASSERT_EQ(got.size(), lap.samples.size());
    // The trapezoids over 10 m steps lose a few millimetres a step against the exact sums.
    for (std::size_t i = 0; i < got.size(); i += 7) {
      EXPECT_NEAR(got[i].distance_m, lap.samples[i].distance_m, 0.05 + i * 0.002) << i;
      EXPECT_NEAR(got[i].time_s, lap.samples[i].time_s, 0.002 + i * 1e-4) << i;
      EXPECT_NEAR(got[i].speed_kmh, lap.samples[i].speed_kmh, 1e-4) << i;
      EXPECT_NEAR(got[i].throttle, lap.samples[i].throttle, 1e-6) << i;
      EXPECT_NEAR(got[i].brake, lap.samples[i].brake, 1e-6) << i;
      EXPECT_NEAR(got[i].steering, lap.samples[i].steering, 1e-6) << i;
      EXPECT_EQ(got[i].gear, lap.samples[i].gear) << i;
      EXPECT_NEAR(got[i].rpm, lap.samples[i].rpm, 1e-6) << i;
    }
    EXPECT_NEAR(imported.lap.lap_time_s, lap.lap_time_s, 0.05);
    EXPECT_GT(imported.lap.max_speed_kmh, 199.0);
  }
}

// A file of our own made by hand as i2 writes it with a decimal comma: semicolons between cells,
// the details in two pairs a row, blank rows around the names.
TEST(MotecCsv, ReadsTheHandMadeSemicolonFixture) {
  const ImportedLap imported =
      read_lap_file(std::filesystem::path(PISTARO_TEST_FIXTURES) / "formats/motec_semicolon.csv");
  EXPECT_EQ(imported.lap.track, "Curvelo");
  EXPECT_EQ(imported.lap.car, "Copa Truck");
  EXPECT_EQ(imported.driver, "");
  EXPECT_EQ(imported.notes, std::vector<std::string>{"distância derivada da velocidade"});
  ASSERT_EQ(imported.lap.samples.size(), 101u);
  EXPECT_DOUBLE_EQ(imported.lap.lap_time_s, 25.0);
  // 90 km/h is 25 m/s: 625 m in 25 s.
  EXPECT_NEAR(imported.lap.samples.back().distance_m, 625.0, 1e-9);
  EXPECT_DOUBLE_EQ(imported.lap.samples[40].throttle, 0.5);
  EXPECT_EQ(imported.lap.samples[40].gear, 3);
}

TEST(MotecCsv, DetailsAreReadFromBothPairsOfARow) {
  const MotecCsv file = read_motec_csv(test::motec_csv_of(test::driven_lap(100), true, true));
  EXPECT_EQ(motec_detail(file, "Session"), "1");
  EXPECT_EQ(motec_detail(file, "Sample Rate"), "20");
  EXPECT_EQ(motec_detail(file, "Workbook"), "");
  EXPECT_EQ(motec_detail(file, "Nada"), "");
}

}  // namespace
}  // namespace pistaro
