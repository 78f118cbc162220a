/*
 * Table tests for the lap-time and delta texts and the delta's colour, covering absent, negative,
 * signed-zero, rounding-edge and non-finite values.
 */
#include "overlay/formatting.h"

#include <cmath>
#include <limits>
#include <optional>
#include <string>

#include <gtest/gtest.h>

#include "overlay/colors.h"

namespace pistaro {
namespace {

constexpr double NaN = std::numeric_limits<double>::quiet_NaN();
constexpr double INF = std::numeric_limits<double>::infinity();

TEST(FormatLapTime, Table) {
  // Any value that is absent, non-finite or below zero, even -0.001, shows dashes, while -0.0
  // reads as zero. Minutes are never folded into hours, so 3599.9996 gives 60:00.000.
  const struct {
    std::optional<double> seconds;
    const char* text;
  } cases[] = {
      {std::nullopt, "--:--.---"},
      {-1.0, "--:--.---"},
      {-0.001, "--:--.---"},
      {0.0, "0:00.000"},
      {-0.0, "0:00.000"},
      {5.25, "0:05.250"},
      {91.4, "1:31.400"},
      {600.0, "10:00.000"},
      {59.9994, "0:59.999"},
      {3599.5, "59:59.500"},
      {NaN, "--:--.---"},
      {INF, "--:--.---"},
      {-INF, "--:--.---"},
      // Rounded before the split: the seconds never read 60.
      {59.9996, "1:00.000"},
      {119.9999, "2:00.000"},
      {3599.9996, "60:00.000"},
      {0.0004, "0:00.000"},
      {59.9995001, "1:00.000"},
  };
  for (const auto& c : cases) {
    // -999 only labels an absent value in the failure message.
    EXPECT_EQ(_format_lap_time(c.seconds), c.text) << (c.seconds ? *c.seconds : -999.0);
  }
}

TEST(FormatDelta, TableAndColour) {
  const QColor red = COLOR_DELTA_NEG;
  const QColor green = COLOR_DELTA_POS;
  // The delta always shows a sign and three decimals. Zero counts as positive and takes red,
  // anything below zero takes green, and no value takes the muted colour.
  const struct {
    std::optional<double> delta;
    const char* text;
    QColor colour;
  } cases[] = {
      {std::nullopt, "\u0394 --.---", COLOR_MUTED},
      {0.0, "\u0394 +0.000", red},
      {0.1234, "\u0394 +0.123", red},
      {-1.5, "\u0394 -1.500", green},
      // The colour follows the value, not the rounded text.
      {-0.0004, "\u0394 -0.000", green},
      {12.3456, "\u0394 +12.346", red},
      {NaN, "\u0394 --.---", COLOR_MUTED},
      {INF, "\u0394 --.---", COLOR_MUTED},
      {-INF, "\u0394 --.---", COLOR_MUTED},
  };
  for (const auto& c : cases) {
    const double shown = c.delta ? *c.delta : -999.0;
    EXPECT_EQ(_format_delta(c.delta), c.text) << shown;
    EXPECT_EQ(delta_color(c.delta), c.colour) << shown;
  }
}

}  // namespace
}  // namespace pistaro
