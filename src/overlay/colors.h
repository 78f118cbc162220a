/*
 * Constant colours shared by the overlay's drawing code. Three components give an opaque colour; a
 * fourth sets the alpha.
 */
#pragma once

#include <QColor>

namespace pistaro {

// The overlay's palette, RGBA with 8 bits a component.
inline constexpr QColor COLOR_BG{10, 12, 16, 200};
inline constexpr QColor COLOR_PANEL{18, 22, 28, 220};
inline constexpr QColor COLOR_GRID{255, 255, 255, 28};
inline constexpr QColor COLOR_TEXT{236, 238, 242};
inline constexpr QColor COLOR_MUTED{150, 158, 170};
inline constexpr QColor COLOR_ACCENT{255, 122, 26};
inline constexpr QColor COLOR_LIVE{255, 72, 72};
inline constexpr QColor COLOR_REF{56, 214, 120};
inline constexpr QColor COLOR_SPEED{96, 180, 255};
// The two delta colours hold the same values as COLOR_REF and COLOR_LIVE but are separate
// constants.
inline constexpr QColor COLOR_DELTA_POS{56, 214, 120};
inline constexpr QColor COLOR_DELTA_NEG{255, 72, 72};

// Inline colours of the canvas.
inline constexpr QColor COLOR_GRIP{255, 255, 255, 70};
inline constexpr QColor COLOR_CENTER_LINE{255, 255, 255, 45};
// This is a bare alpha value for the badge fill, not a colour.
inline constexpr int BADGE_FILL_ALPHA = 40;

}  // namespace pistaro
