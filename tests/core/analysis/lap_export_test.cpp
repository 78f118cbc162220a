/*
 * Checks the CSV text of a lap and the export file names built from track, car and lap time.
 */
#include "core/analysis/lap_export.h"

#include <gtest/gtest.h>

#include <limits>
#include <string>

namespace pistaro {
namespace {

// NaN and infinity become empty cells, doubles keep the shortest digits that read back exactly,
// and 1e21 becomes 1e+21; an empty lap gives the header only.
TEST(LapExport, CsvOfATinyLap) {
  LapData lap;
  lap.track = "Interlagos";
  lap.samples = {
      {0.0, 0.0, 250.0, 1.0, 0.0, -0.125, 6, 11250.5},
      {1.5, 0.0216, 249.99999999999997, 0.5, 0.1, 0.3333333333333333, -1, 1e21},
      {3.0, 0.1, std::numeric_limits<double>::quiet_NaN(), 0.0, 1.0, 0.0, 0,
       std::numeric_limits<double>::infinity()},
  };
  EXPECT_EQ(lap_csv_text(lap),
            "distance_m,time_s,speed_kmh,throttle,brake,steering,gear,rpm\n"
            "0.0,0.0,250.0,1.0,0.0,-0.125,6,11250.5\n"
            "1.5,0.0216,249.99999999999997,0.5,0.1,0.3333333333333333,-1,1e+21\n"
            "3.0,0.1,,0.0,1.0,0.0,0,\n");
  EXPECT_EQ(lap_csv_text(LapData{}),
            "distance_m,time_s,speed_kmh,throttle,brake,steering,gear,rpm\n");
}

// Two more columns once any sample has a position; a sample without one leaves them empty.
TEST(LapExport, CsvOfALapWithPositions) {
  LapData lap;
  lap.samples = {
      {0.0, 0.0, 250.0, 1.0, 0.0, -0.125, 6, 11250.5, WorldPosition{-1.5, 20.25}},
      {1.5, 0.0216, 249.5, 0.5, 0.1, 0.0, 5, 9000.0},
  };
  // The position columns appear because the first sample has a position; the second sample leaves
  // both cells empty.
  EXPECT_EQ(lap_csv_text(lap),
            "distance_m,time_s,speed_kmh,throttle,brake,steering,gear,rpm,x_m,z_m\n"
            "0.0,0.0,250.0,1.0,0.0,-0.125,6,11250.5,-1.5,20.25\n"
            "1.5,0.0216,249.5,0.5,0.1,0.0,5,9000.0,,\n");
}

// Unsafe characters, including dots and each accented letter, become underscores. The time is
// written as minutes-seconds.milliseconds: 84.514 gives 1-24.514, 59.9996 rounds up to 1-00.000,
// and NaN gives 0-00.000.
TEST(LapExport, FileNamesAreSafeAndCarryTheTime) {
  struct Case {
    std::string track, car;
    double time_s;
    std::string extension, expected;
  };
  for (const Case& c : {
           Case{"Interlagos", "Formula Ultimate", 84.514, "csv",
                "Interlagos_Formula_Ultimate_1-24.514.csv"},
           Case{"Autódromo José Carlos Pace", "Stock-Car_Pro", 59.9996, "json",
                "Aut_dromo_Jos__Carlos_Pace_Stock-Car_Pro_1-00.000.json"},
           Case{"../../etc", "a\"b;\r\nc", 125.0, "csv", "______etc_a_b___c_2-05.000.csv"},
           Case{"", "", 0.0, "csv", "unknown_car_0-00.000.csv"},
           Case{"Spa", "GT3", std::numeric_limits<double>::quiet_NaN(), "json",
                "Spa_GT3_0-00.000.json"},
       }) {
    SCOPED_TRACE(c.expected);
    EXPECT_EQ(lap_export_file_name(c.track, c.car, c.time_s, c.extension), c.expected);
  }
}

}  // namespace
}  // namespace pistaro
