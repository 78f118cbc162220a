#include "core/formats/pistaro_csv.h"

#include <gtest/gtest.h>

#include <algorithm>
#include <string>

#include "core/analysis/lap_export.h"
#include "core/formats/import_error.h"
#include "core/formats/import_laps.h"

namespace pistaro {
namespace {

// Our export read back gives every sample exactly, with and without positions (and with a
// sample that has none among those that have them).
TEST(PistaroCsv, RoundTripGivesTheSameSamplesExactly) {
  for (const bool positions : {true, false}) {
    const LapData lap = test::driven_lap(300, positions);
    const LapData back = read_pistaro_csv(lap_csv_text(lap));
    ASSERT_EQ(back.samples.size(), lap.samples.size());
    for (std::size_t i = 0; i < lap.samples.size(); ++i)
      ASSERT_EQ(back.samples[i], lap.samples[i]) << "sample " << i;
    EXPECT_EQ(back.lap_time_s, lap.lap_time_s);
    double top = 0.0;
    for (const Sample& s : lap.samples) top = std::max(top, s.speed_kmh);
    EXPECT_EQ(back.max_speed_kmh, top);
    EXPECT_FALSE(back.events.empty());  // the brake stabs are found again
    EXPECT_EQ(lap_csv_text(back), lap_csv_text(lap));
  }
}

TEST(PistaroCsv, ReadsWindowsLineEndsAndAByteOrderMark) {
  const LapData lap = test::driven_lap(120, false);
  std::string text = lap_csv_text(lap);
  std::string crlf = "\xEF\xBB\xBF";
  for (const char c : text) {
    if (c == '\n') crlf += '\r';
    crlf += c;
  }
  EXPECT_EQ(read_pistaro_csv(crlf).samples, lap.samples);
}

}  // namespace
}  // namespace pistaro
