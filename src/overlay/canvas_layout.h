#pragma once

namespace pistaro {

// Integer geometry of one canvas picture at a given widget size. All divisions round down.
struct CanvasLayout {
  bool compact = false;
  int pad = 0;
  int banner_y = 0;
  int title_y = 0;
  int subtitle_y = 0;
  int stats_y = 0;
  int value_y = 0;
  int step = 0;  // distance between the stats
  int badge_x = 0;
  int badge_y = 0;
  int badge_w = 0;
  int badge_h = 0;
  int gap = 0;  // between graphs
  bool show_events = false;
  int graph_top = 0;
  int usable = 0;
  int graph_height = 0;
  int cx = 0;       // the x of every graph's centre line
  int arrow_y = 0;  // top of the position arrow, in the gap above the brake graph
  int feed_top = 0;
  int status_y = 0;

  int graph_y(int i) const { return graph_top + i * (graph_height + gap); }
};

inline constexpr int CANVAS_FOOTER_H = 22;
inline constexpr int CANVAS_EVENTS_H = 90;
inline constexpr int WAITING_TEXT_Y = 72;

CanvasLayout canvas_layout(int w, int h);

// The plot rectangle inside a graph panel.
struct PlotRect {
  int x = 0;
  int y = 0;
  int w = 0;
  int h = 0;
};
PlotRect plot_rect(int x, int y, int width, int height);

}  // namespace pistaro
