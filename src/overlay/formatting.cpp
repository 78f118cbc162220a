/*
 * Turns optional timing values into overlay text and a badge colour. An absent or non-finite value
 * takes one placeholder path through present().
 */
#include "overlay/formatting.h"

#include <cmath>
#include <cstdio>

#include "core/util/text.h"
#include "overlay/colors.h"

namespace pistaro {

namespace {

bool present(std::optional<double> value) { return value.has_value() && std::isfinite(*value); }

}  // namespace

std::string _format_lap_time(std::optional<double> seconds) {
  if (!present(seconds) || *seconds < 0.0) return "--:--.---";
  return format_minutes_seconds(*seconds);
}

std::string _format_delta(std::optional<double> delta_s) {
  if (!present(delta_s)) return "\u0394 --.---";
  char buf[64];
  // The sign is chosen by comparison and the magnitude is printed with fabs. So -0.0 shows as "Δ
  // +0.000", and -0.0004 shows as "Δ -0.000".
  std::snprintf(buf, sizeof buf, "\u0394 %c%.3f", *delta_s >= 0.0 ? '+' : '-', std::fabs(*delta_s));
  return buf;
}

QColor delta_color(std::optional<double> delta_s) {
  if (!present(delta_s)) return COLOR_MUTED;
  // Zero counts as non-negative and gets COLOR_DELTA_NEG.
  return *delta_s >= 0.0 ? COLOR_DELTA_NEG : COLOR_DELTA_POS;
}

}  // namespace pistaro
