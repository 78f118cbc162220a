// The coach's parts of the canvas: the countdown to the reference's braking point (or its mark)
// on the brake graph's title row, and the corner lines beside the event feed. They are drawn
// only where they belong and only when the view has them.
#include <algorithm>
#include <cstdlib>
#include <optional>
#include <string>
#include <vector>

#include <QCoreApplication>
#include <QDir>
#include <QFontDatabase>
#include <QImage>
#include <QPaintEvent>
#include <QTest>

#include <gtest/gtest.h>

#include "overlay/canvas_layout.h"
#include "overlay/colors.h"
#include "overlay/telemetry_canvas.h"
#include "pixel_support.h"

namespace pistaro {
namespace {

using test::composite;
using test::near;
using test::PaintCounter;
using test::render_widget;
using test::with_alpha;

constexpr int W = 480;
constexpr int H = 360;

// A tick on the approach to a corner: the car at 1000 m, the reference braking 90 m on.
LiveView approach() {
  LiveView v;
  v.frame.connected = true;
  v.frame.game_state = GAME_INGAME_PLAYING;
  v.frame.track = "Interlagos";
  v.frame.car = "Formula Trainer";
  v.frame.lap_distance_m = 1000.0;
  v.frame.current_time_s = 45.0;
  v.frame.speed_kmh = 212.0;
  v.frame.gear = 6;
  v.live.center_m = 1000.0;
  for (double d = 880.0; d <= 1000.0; d += 2.0) {
    v.live.distance.push_back(d);
    v.live.throttle.push_back(1.0);
    v.live.brake.push_back(0.0);
    v.live.speed.push_back(200.0 + (d - 880.0) / 10.0);
  }
  v.reference.center_m = 1000.0;
  for (double d = 880.0; d <= 1120.0; d += 240.0 / 179.0) {
    const bool braking = d >= 1090.0;
    v.reference.distance.push_back(d);
    v.reference.throttle.push_back(braking ? 0.0 : 1.0);
    v.reference.brake.push_back(braking ? std::min(1.0, (d - 1090.0) / 10.0) : 0.0);
    v.reference.speed.push_back(braking ? 214.0 - (d - 1090.0) * 2.0 : 202.0 + (d - 880.0) / 17.5);
  }
  v.delta_s = 0.08;
  v.events = {{EventKind::BRAKE_ON, 640.0, 30.0, 221.0},
              {EventKind::BRAKE_OFF, 700.0, 31.5, 96.0},
              {EventKind::THROTTLE_ON, 712.0, 31.8, 94.0}};
  v.reference_lap_time = 92.415;
  v.status = "Ao vivo \u00b7 TurboKoala \u00b7 1000 m";
  return v;
}

LiveView coached() {
  LiveView v = approach();
  v.brake_countdown_m = 90;
  v.corner_lines = {{"T1", -0.06, "freou 10 m depois", 160.0},
                    {"T2", 0.001, "", 360.0},
                    {"T3", 0.12, "freou 14 m antes", 560.0}};
  return v;
}

// The brake graph's title row right of the centre (the mark's box reaches a row or two past the
// text's), and the feed's right half (a glyph's edge may reach a pixel left of the centre).
QRect coach_area() {
  const CanvasLayout l = canvas_layout(W, H);
  return QRect(l.cx, l.graph_y(1) - 4, W - l.cx, 26);
}
QRect corners_area() {
  const CanvasLayout l = canvas_layout(W, H);
  return QRect(l.cx - 2, l.feed_top - 14, W - l.cx + 2, 16 * 5 + 4);
}

// Pixels that differ between the pictures, outside `allowed`.
int differing_outside(const QImage& a, const QImage& b, const QRect& allowed) {
  int n = 0;
  for (int y = 0; y < a.height(); ++y) {
    for (int x = 0; x < a.width(); ++x) {
      if (!allowed.contains(x, y)) n += a.pixel(x, y) != b.pixel(x, y);
    }
  }
  return n;
}

// Pixels in `area` of roughly this colour over the panel or the background.
int pixels_like(const QImage& img, const QRect& area, const QColor& color) {
  int n = 0;
  for (int y = area.top(); y <= area.bottom(); ++y) {
    for (int x = area.left(); x <= area.right(); ++x) {
      const QColor c = img.pixelColor(x, y);
      n += near(c, composite({COLOR_BG, COLOR_PANEL, color}), 40) ||
           near(c, composite({COLOR_BG, color}), 40);
    }
  }
  return n;
}

TEST(CoachCanvas, EachPartIsDrawnWhereItBelongsAndOnlyWhenTheViewHasIt) {
  TelemetryCanvas plain;
  plain.set_data(approach());
  const QImage without = render_widget(plain, W, H);
  const struct {
    const char* name;
    void (*change)(LiveView&);
    QRect area;
  } cases[] = {
      {"countdown", [](LiveView& v) { v.brake_countdown_m = 90; }, coach_area()},
      {"mark", [](LiveView& v) { v.brake_mark = true; }, coach_area()},
      {"corner lines",
       [](LiveView& v) {
         v.corner_lines = {{"T3", 0.12, "freou 14 m antes", 560.0}};
       },
       corners_area()},
      // The cue count is for a listener, not the picture.
      {"a cue", [](LiveView& v) { v.brake_cues = 7; }, QRect()},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.name);
    LiveView view = approach();
    c.change(view);
    TelemetryCanvas canvas;
    canvas.set_data(view);
    const QImage with = render_widget(canvas, W, H);
    EXPECT_EQ(differing_outside(with, without, c.area), 0);
    if (!c.area.isNull()) {
      EXPECT_NE(with, without);
    }
  }
}

TEST(CoachCanvas, CountdownAndMarkInTheBrakesColourAndCornerLinesInTheirTimesColour) {
  LiveView view = coached();
  TelemetryCanvas canvas;
  canvas.set_data(view);
  const QImage countdown = render_widget(canvas, W, H);
  const bool fonts = !QFontDatabase::families().isEmpty();
  if (fonts) {
    EXPECT_GT(pixels_like(countdown, coach_area(), COLOR_ACCENT), 20);
  }
  // The mark's box: the brake's colour, faint, under the text.
  const QColor box = composite({COLOR_BG, COLOR_PANEL, with_alpha(COLOR_ACCENT, BADGE_FILL_ALPHA)});
  auto box_pixels = [&](const QImage& img) {
    int n = 0;
    const QRect a = coach_area();
    for (int y = a.top(); y <= a.bottom(); ++y) {
      for (int x = a.left(); x <= a.right(); ++x) n += near(img.pixelColor(x, y), box, 2);
    }
    return n;
  };
  EXPECT_LT(box_pixels(countdown), 20) << "a few of the text's edges at most";
  view.brake_countdown_m.reset();
  view.brake_mark = true;
  canvas.set_data(view);
  EXPECT_GT(box_pixels(render_widget(canvas, W, H)), 100);

  // Newest first: T3 (lost, red), T2 (even, muted), T1 (gained, green).
  if (!fonts) GTEST_SKIP() << "no fonts to draw the lines with";
  const CanvasLayout l = canvas_layout(W, H);
  auto line = [&](int i) { return QRect(l.cx, l.feed_top + 16 * (i + 1) - 11, W - l.cx - 1, 12); };
  EXPECT_GT(pixels_like(countdown, line(0), COLOR_DELTA_NEG), 10);
  EXPECT_EQ(pixels_like(countdown, line(0), COLOR_DELTA_POS), 0);
  EXPECT_EQ(pixels_like(countdown, line(1), COLOR_DELTA_NEG), 0);
  EXPECT_EQ(pixels_like(countdown, line(1), COLOR_DELTA_POS), 0);
  EXPECT_GT(pixels_like(countdown, line(2), COLOR_DELTA_POS), 10);
  EXPECT_EQ(pixels_like(countdown, line(3), COLOR_DELTA_POS), 0);
}

TEST(CoachCanvas, AChangeOfTheCoachRepaintsItsBandOnlyAndShowsAsAFreshCanvasWould) {
  TelemetryCanvas canvas;
  PaintCounter counter;
  canvas.installEventFilter(&counter);
  canvas.resize(W, H);
  LiveView view = coached();
  canvas.set_data(view);
  canvas.show();
  ASSERT_TRUE(QTest::qWaitForWindowExposed(&canvas));
  QCoreApplication::processEvents();
  const CanvasLayout l = canvas_layout(W, H);
  const struct {
    const char* name;
    void (*change)(LiveView&);
    int top, bottom;  // the rows the repaint must stay within
  } cases[] = {
      {"countdown", [](LiveView& v) { v.brake_countdown_m = 80; }, l.graph_y(1) - 4,
       l.graph_y(1) + 20},
      {"mark",
       [](LiveView& v) {
         v.brake_mark = true;
         v.brake_countdown_m.reset();
       },
       l.graph_y(1) - 4, l.graph_y(1) + 20},
      {"gone", [](LiveView& v) { v.brake_mark = false; }, l.graph_y(1) - 4, l.graph_y(1) + 20},
      {"a new corner",
       [](LiveView& v) {
         v.corner_lines.push_back({"T4", 0.02, "mínima 4 km/h menor", 770.0});
       },
       l.feed_top - 14, l.status_y - 12},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.name);
    const int before = counter.paints;
    c.change(view);
    canvas.set_data(view);
    QCoreApplication::processEvents();
    EXPECT_EQ(counter.paints, before + 1);
    EXPECT_GE(counter.last_area.top(), c.top);
    EXPECT_LE(counter.last_area.bottom(), c.bottom);
    TelemetryCanvas fresh;
    fresh.set_data(view);
    EXPECT_EQ(render_widget(canvas, W, H), render_widget(fresh, W, H));
  }
  // The part's own rows painted alone give the whole picture's pixels there.
  const QImage whole = render_widget(canvas, W, H);
  for (const QRect& area : {coach_area(), corners_area(), QRect(l.cx, l.feed_top + 20, 200, 3)}) {
    QImage part(W, H, QImage::Format_ARGB32_Premultiplied);
    part.fill(Qt::transparent);
    canvas.render(&part, area.topLeft(), QRegion(area));
    int differing = 0;
    for (int y = area.top(); y <= area.bottom(); ++y) {
      for (int x = area.left(); x <= area.right(); ++x)
        differing += part.pixel(x, y) != whole.pixel(x, y);
    }
    EXPECT_EQ(differing, 0) << area.x() << "," << area.y();
  }
}

// The picture of the README: the approach to a braking point of the reference with three corners
// behind (docs/overlay-coach.png is a copy); and the mark, in the compact layout. Written to the
// folder PISTARO_SCREENSHOTS names, else the build folder.
TEST(CoachCanvas, Screenshot) {
  const QString dir =
      qEnvironmentVariable("PISTARO_SCREENSHOTS", QStringLiteral(PISTARO_TEST_BINARY_DIR));
  if (!QDir(dir).exists()) GTEST_SKIP() << "no folder " << dir.toStdString();
  TelemetryCanvas canvas;
  LiveView view = coached();
  view.status = "Ao vivo \u00b7 TurboKoala \u00b7 1000 m \u00b7 mais caras: T3 +0.12 s, T5 +0.08 s";
  canvas.set_data(view);
  EXPECT_TRUE(render_widget(canvas, 640, 480).save(dir + QStringLiteral("/overlay-coach.png")));
  view.brake_countdown_m.reset();
  view.brake_mark = true;
  canvas.set_data(view);
  EXPECT_TRUE(render_widget(canvas, W, H).save(dir + QStringLiteral("/overlay-coach-mark.png")));
}

}  // namespace
}  // namespace pistaro
