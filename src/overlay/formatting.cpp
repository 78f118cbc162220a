#include "overlay/formatting.h"

#include <cmath>
#include <cstdio>

#include "overlay/colors.h"

namespace pistaro {

namespace {

bool present(std::optional<double> value) { return value.has_value() && std::isfinite(*value); }

}  // namespace

std::string _format_lap_time(std::optional<double> seconds) {
  if (!present(seconds) || *seconds < 0.0) return "--:--.---";
  // Adding +0.0 turns a minus zero into 0, so -0.0 s shows as 0:00.000 and not as "-0:-0.000".
  const double value = *seconds + 0.0;
  const double minutes = std::floor(value / 60.0);
  const double rest = value - 60.0 * minutes;
  char buf[64];
  std::snprintf(buf, sizeof buf, "%.0f:%06.3f", minutes, rest);
  return buf;
}

std::string _format_delta(std::optional<double> delta_s) {
  if (!present(delta_s)) return "\u0394 --.---";
  char buf[64];
  std::snprintf(buf, sizeof buf, "\u0394 %c%.3f", *delta_s >= 0.0 ? '+' : '-', std::fabs(*delta_s));
  return buf;
}

QColor delta_color(std::optional<double> delta_s) {
  if (!present(delta_s)) return COLOR_MUTED;
  return *delta_s >= 0.0 ? COLOR_DELTA_NEG : COLOR_DELTA_POS;
}

}  // namespace pistaro
