#pragma once

#include <optional>
#include <string>

#include <QColor>

namespace pistaro {

// "M:SS.mmm"; "--:--.---" for an absent, negative or non-finite time. Zero is a time (0:00.000).
std::string _format_lap_time(std::optional<double> seconds);

// "Δ +0.123" / "Δ -1.500"; "Δ --.---" for an absent or non-finite delta.
std::string _format_delta(std::optional<double> delta_s);

// Colour of the delta badge and the position arrow: muted without a (finite) delta, red at 0 or
// more, green below 0. It follows the value, not the rounded text.
QColor delta_color(std::optional<double> delta_s);

}  // namespace pistaro
