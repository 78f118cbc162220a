/*
 * Pins canvas_layout's geometry to worked numbers at 480x360 and 640x480, at the width and height
 * where the layout turns compact or drops the event feed, and at the minimum 320x220 window.
 */
#include "overlay/canvas_layout.h"

#include <gtest/gtest.h>

namespace pistaro {
namespace {

TEST(CanvasLayout, WorkedLayoutAt480x360IsCompactWithFeed) {
  const CanvasLayout l = canvas_layout(480, 360);
  EXPECT_TRUE(l.compact);
  EXPECT_TRUE(l.show_events);
  EXPECT_EQ(l.pad, 14);
  EXPECT_EQ(l.step, 83);
  EXPECT_EQ(l.badge_x, 356);
  EXPECT_EQ(l.badge_y, 68);
  EXPECT_EQ(l.badge_w, 110);
  EXPECT_EQ(l.badge_h, 34);
  EXPECT_EQ(l.graph_top, 112);
  EXPECT_EQ(l.usable, 128);
  EXPECT_EQ(l.graph_height, 42);
  EXPECT_EQ(l.graph_y(1), 162);
  EXPECT_EQ(l.graph_y(2), 212);
  EXPECT_EQ(l.cx, 240);
  EXPECT_EQ(l.arrow_y, 159);
  EXPECT_EQ(l.feed_top, 266);
  EXPECT_EQ(l.status_y, 350);
  // plot_rect insets the graph box: a box 452 wide and 42 tall at x 14 gives x 22 and width 436,
  // which is 8 px in on each side, and height 18.
  const PlotRect r = plot_rect(l.pad, l.graph_y(0), 480 - 2 * l.pad, l.graph_height);
  EXPECT_EQ(r.x, 22);
  EXPECT_EQ(r.y, 130);
  EXPECT_EQ(r.w, 436);
  EXPECT_EQ(r.h, 18);
}

TEST(CanvasLayout, WorkedLayoutAt640x480IsNormal) {
  const CanvasLayout l = canvas_layout(640, 480);
  EXPECT_FALSE(l.compact);
  EXPECT_EQ(l.pad, 22);
  EXPECT_EQ(l.step, 119);
  EXPECT_EQ(l.badge_x, 472);
  EXPECT_EQ(l.badge_y, 94);
  EXPECT_EQ(l.badge_w, 146);
  EXPECT_EQ(l.badge_h, 42);
  EXPECT_EQ(l.graph_height, 64);
  EXPECT_EQ(l.graph_y(0), 142);
  EXPECT_EQ(l.graph_y(1), 218);
  EXPECT_EQ(l.graph_y(2), 294);
  EXPECT_EQ(l.feed_top, 374);
  EXPECT_EQ(l.status_y, 470);
}

TEST(CanvasLayout, CompactAndFeedThresholds) {
  // Compact holds while either side is below 520x420; only both at or above it gives the normal
  // layout.
  EXPECT_TRUE(canvas_layout(519, 420).compact);
  EXPECT_TRUE(canvas_layout(520, 419).compact);
  EXPECT_FALSE(canvas_layout(520, 420).compact);

  EXPECT_TRUE(canvas_layout(480, 360).show_events);
  const CanvasLayout no_feed = canvas_layout(480, 359);
  EXPECT_FALSE(no_feed.show_events);
  // Without the feed, the graph height rises from 42 to 67 with one pixel less of height.
  EXPECT_EQ(no_feed.graph_height, 67);
}

TEST(CanvasLayout, MinimumWindowHoldsTheGraphHeight) {
  const CanvasLayout l = canvas_layout(320, 220);
  EXPECT_EQ(l.graph_height, 42);
  EXPECT_EQ(l.graph_y(2), 212);
  EXPECT_EQ(l.status_y, 210);
  EXPECT_EQ(l.badge_x, 196);
  EXPECT_EQ(l.step, 70);  // (320 - 28 - 120) / 4 = 43, below the floor of 70
}

}  // namespace
}  // namespace pistaro
