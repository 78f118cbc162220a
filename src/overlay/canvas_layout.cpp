/*
 * Derives the canvas geometry from the widget size: fixed offsets that switch to a smaller set
 * below 520×420, then the stats step and graph height from the width and height left over, then
 * positions placed relative to the graphs through graph_y.
 */
#include "overlay/canvas_layout.h"

#include <algorithm>

namespace pistaro {

namespace {

// Rounds toward minus infinity, as the layout's divisions do for negative values too.
int floor_div(int a, int b) {
  const int q = a / b;
  // Built-in division truncates toward zero, so one is subtracted when a remainder exists and the
  // signs differ. For example, floor_div(-7, 2) gives q = -3 with remainder -1, and returns -4.
  return (a % b != 0 && ((a < 0) != (b < 0))) ? q - 1 : q;
}

}  // namespace

CanvasLayout canvas_layout(int w, int h) {
  CanvasLayout l;
  l.compact = w < 520 || h < 420;
  l.pad = l.compact ? 14 : 22;
  l.banner_y = l.compact ? 22 : 28;
  l.title_y = l.compact ? 42 : 54;
  l.subtitle_y = l.compact ? 58 : 76;
  l.stats_y = l.compact ? 78 : 104;
  l.value_y = l.compact ? 96 : 126;
  l.step = std::max(70, floor_div(w - 2 * l.pad - 120, 4));
  l.badge_w = l.compact ? 110 : 146;
  l.badge_h = l.compact ? 34 : 42;
  l.badge_x = w - l.pad - l.badge_w;
  l.badge_y = l.stats_y - 10;
  l.gap = l.compact ? 8 : 12;
  l.show_events = h >= 360;
  l.graph_top = l.value_y + 16;
  // For example, at h = 600 without compact: graph_top = 142, usable = 600 - 142 - 22 - 90 - 8 =
  // 338, and graph_height = max(42, (338 - 24) / 3) = 104.
  l.usable = h - l.graph_top - CANVAS_FOOTER_H - (l.show_events ? CANVAS_EVENTS_H : 0) - 8;
  l.graph_height = std::max(42, floor_div(l.usable - 2 * l.gap, 3));
  l.cx = l.pad + floor_div(w - 2 * l.pad, 2);
  // graph_y reads graph_top, graph_height and gap, so these lines must come after those fields are
  // set.
  l.arrow_y = l.graph_y(1) - 3;
  l.feed_top = l.graph_y(3) + 4;
  l.status_y = h - 10;
  return l;
}

PlotRect plot_rect(int x, int y, int width, int height) {
  return {x + 8, y + 18, width - 16, height - 24};
}

}  // namespace pistaro
