#include "overlay/telemetry_canvas.h"

#include <cmath>
#include <deque>
#include <limits>
#include <optional>
#include <string_view>
#include <vector>

#include <QCoreApplication>
#include <QFontDatabase>
#include <QImage>
#include <QPaintEvent>
#include <QPainter>
#include <QPixmap>
#include <QScreen>
#include <QTest>

#include <gtest/gtest.h>

#include "core/telemetry/game_host.h"
#include "overlay/canvas_layout.h"
#include "overlay/colors.h"
#include "overlay/formatting.h"
#include "pixel_support.h"

namespace pistaro {
namespace {

using test::composite;
using test::near;
using test::PaintCounter;
using test::render_widget;
using test::with_alpha;

constexpr double NaN = std::numeric_limits<double>::quiet_NaN();

TelemetryFrame driving_frame() {
  TelemetryFrame f;
  f.connected = true;
  f.game_state = GAME_INGAME_PLAYING;
  f.track = "Interlagos";
  f.car = "Formula Trainer";
  f.lap_distance_m = 1000.0;
  f.current_time_s = 45.0;
  f.best_lap_time_s = 90.0;
  f.speed_kmh = 200.0;
  f.gear = 4;
  return f;
}

// A window of constant values over [from, to] metres, one point every 2 m.
void fill(std::vector<double>& xs, std::vector<double>& values, double from, double to,
          double value) {
  for (double d = from; d <= to; d += 2.0) {
    xs.push_back(d);
    values.push_back(value);
  }
}

// The view of a tick, from its parts.
LiveView view_of(const TelemetryFrame& frame, const ChannelWindow& live, const ChannelWindow& ref,
                 std::optional<double> delta_s, const std::deque<PilotEvent>& events,
                 double reference_lap_time, std::string_view status) {
  LiveView view;
  view.frame = frame;
  view.live = live;
  view.reference = ref;
  view.delta_s = delta_s;
  view.events.assign(events.begin(), events.end());
  view.reference_lap_time = reference_lap_time;
  view.status = status;
  return view;
}

struct CanvasFixture : ::testing::Test {
  TelemetryCanvas canvas;
  ChannelWindow live;
  ChannelWindow ref;
  std::deque<PilotEvent> events;

  void give(std::optional<double> delta, const TelemetryFrame& frame = driving_frame()) {
    canvas.set_data(
        view_of(frame, live, ref, delta, events, -1.0, "Ao vivo \u00b7 TurboKoala \u00b7 1000 m"));
  }
  static QColor bg() { return composite({COLOR_BG}); }
  static QColor panel() { return composite({COLOR_BG, COLOR_PANEL}); }
  static bool brighter(const QColor& c, const QColor& base) {
    return c.red() + c.green() + c.blue() >= base.red() + base.green() + base.blue() + 6;
  }
  static bool green_trace(const QColor& c) {
    return c.green() > c.red() + 80 && c.green() > c.blue() + 40;
  }
};

TEST_F(CanvasFixture, WaitingPictureBeforeFirstData) {
  const QImage img = render_widget(canvas, 480, 360);
  EXPECT_EQ(img.pixelColor(0, 0).alpha(), 0) << "outside the rounded corner";
  EXPECT_TRUE(near(img.pixelColor(240, 200), bg()));
  // No panels, no badge: the whole middle is background.
  EXPECT_TRUE(near(img.pixelColor(400, 120), bg()));
  EXPECT_TRUE(near(img.pixelColor(362, 85), bg()));
  EXPECT_EQ(canvas.status(), "Aguardando AMS2...");
}

TEST_F(CanvasFixture, BadgeRectangleAndColourFollowTheDelta) {
  const struct {
    std::optional<double> delta;
    QColor colour;
  } cases[] = {{std::nullopt, COLOR_MUTED},
               {0.0, COLOR_DELTA_NEG},
               {0.5, COLOR_DELTA_NEG},
               {-0.0004, COLOR_DELTA_POS},
               {NaN, COLOR_MUTED}};
  for (const auto& c : cases) {
    give(c.delta);
    const QImage img = render_widget(canvas, 480, 360);
    const QColor fill = composite({COLOR_BG, with_alpha(c.colour, BADGE_FILL_ALPHA)});
    // Badge x 356, y 68, 110 x 34; sampled beside the centred text.
    EXPECT_TRUE(near(img.pixelColor(362, 85), fill))
        << img.pixelColor(362, 85).name(QColor::HexArgb).toStdString();
    EXPECT_TRUE(near(img.pixelColor(460, 85), fill));
    EXPECT_TRUE(near(img.pixelColor(350, 85), bg())) << "left of the badge";
    EXPECT_TRUE(near(img.pixelColor(400, 106), bg())) << "below the badge";
    // Arrow: triangle (233, 159), (247, 159), (240, 169), solid in the delta colour.
    EXPECT_TRUE(near(img.pixelColor(240, 160), composite({COLOR_BG, c.colour})));
    EXPECT_TRUE(near(img.pixelColor(229, 160), bg())) << "left of the arrow";
  }
}

TEST_F(CanvasFixture, BadgeAt640x480UsesTheNormalSize) {
  give(-1.0);
  const QImage img = render_widget(canvas, 640, 480);
  const QColor fill = composite({COLOR_BG, with_alpha(COLOR_DELTA_POS, BADGE_FILL_ALPHA)});
  EXPECT_TRUE(near(img.pixelColor(478, 115), fill));  // x 472, y 94, 146 x 42
  EXPECT_TRUE(near(img.pixelColor(612, 115), fill));
  EXPECT_TRUE(near(img.pixelColor(466, 115), bg()));
}

TEST_F(CanvasFixture, PanelsGridAndCentreLineAt480x360) {
  give(std::nullopt);
  const QImage img = render_widget(canvas, 480, 360);
  for (int top : {112, 162, 212}) {
    EXPECT_TRUE(near(img.pixelColor(400, top + 4), panel())) << top;
    EXPECT_TRUE(near(img.pixelColor(400, top + 40), panel())) << top;
    EXPECT_TRUE(near(img.pixelColor(400, top - 3), bg())) << top;
    const int plot_y = top + 18;
    // Grid lines 13, 9 and 4 pixels below the plot top; plain panel between them.
    for (int below : {4, 9, 13}) {
      EXPECT_TRUE(brighter(img.pixelColor(400, plot_y + below), panel())) << top << " " << below;
    }
    for (int below : {6, 11, 16}) {
      EXPECT_TRUE(near(img.pixelColor(400, plot_y + below), panel())) << top << " " << below;
    }
    // Dashed centre line at x 240: lit somewhere along the plot, never at x 250.
    bool lit = false;
    for (int y = plot_y; y < plot_y + 18; ++y) {
      lit = lit || brighter(img.pixelColor(240, y), panel());
      const int below = y - plot_y;
      const bool grid_row =
          below == 3 || below == 4 || below == 8 || below == 9 || below == 12 || below == 13;
      if (!grid_row) {
        EXPECT_TRUE(near(img.pixelColor(250, y), panel())) << y;
      }
    }
    EXPECT_TRUE(lit) << top;
  }
  // Below the third graph (212 + 42) the feed area shows the background.
  EXPECT_TRUE(near(img.pixelColor(400, 258), bg()));
}

TEST_F(CanvasFixture, FeedThresholdChangesTheGraphHeight) {
  give(std::nullopt);
  // Without the feed (height 359) the graphs are 67 high: the third runs from 262 to 328.
  QImage img = render_widget(canvas, 480, 359);
  EXPECT_TRUE(near(img.pixelColor(400, 320), panel()));
  img = render_widget(canvas, 480, 360);
  EXPECT_TRUE(near(img.pixelColor(400, 320), bg()));
}

TEST_F(CanvasFixture, ResizeGripInTheCorner) {
  give(std::nullopt);
  const QImage img = render_widget(canvas, 480, 360);
  EXPECT_TRUE(brighter(img.pixelColor(472, 352), bg()));  // on the line from (474, 350)
  EXPECT_TRUE(brighter(img.pixelColor(470, 350), bg()));  // on the line from (474, 346)
  EXPECT_TRUE(brighter(img.pixelColor(474, 354), bg()));  // the dot
  EXPECT_TRUE(near(img.pixelColor(460, 340), bg()));
}

// A status line wider than the window ends at its last whole word with "…", inside the margin;
// one that fits is drawn whole.
TEST_F(CanvasFixture, StatusTooLongForTheWindowEndsAtAWordWithinTheMargin) {
  if (QFontDatabase::families().isEmpty()) GTEST_SKIP() << "no fonts to draw the status with";
  std::string status = "Ao vivo \u00b7 TurboKoala \u00b7 1000 m \u00b7 Falha no envio:";
  for (int i = 0; i < 12; ++i) status += " mmmmmm";
  canvas.set_data(view_of(driving_frame(), live, ref, std::nullopt, events, -1.0, status));
  const QImage img = render_widget(canvas, 480, 360);
  const QString shown = canvas.shown_status();
  ASSERT_TRUE(shown.endsWith(QChar(0x2026))) << shown.toStdString();
  const QString kept = shown.chopped(1);
  EXPECT_TRUE(QString::fromStdString(status).startsWith(kept + ' ')) << shown.toStdString();
  // Nothing of the text in the right margin (left of the resize grip).
  const CanvasLayout l = canvas_layout(480, 360);
  for (int y = l.status_y - 12; y <= l.status_y + 2; ++y) {
    for (int x = 480 - l.pad + 1; x <= 480 - 17; ++x) {
      EXPECT_TRUE(near(img.pixelColor(x, y), bg(), 6)) << x << "," << y;
    }
  }

  canvas.set_data(view_of(driving_frame(), live, ref, std::nullopt, events, -1.0,
                          "Ao vivo \u00b7 TurboKoala \u00b7 1000 m"));
  render_widget(canvas, 480, 360);
  EXPECT_EQ(canvas.shown_status(), QString::fromUtf8("Ao vivo \u00b7 TurboKoala \u00b7 1000 m"));
}

// Under Proton the status names both the in-game setting and the launch option: whole at the
// overlay's first size, so the player reads both.
TEST_F(CanvasFixture, ProtonHintFitsTheFirstWidth) {
  if (QFontDatabase::families().isEmpty()) GTEST_SKIP() << "no fonts to draw the status with";
  const std::string_view hint = game_not_detected_status(GameHost::PROTON);
  TelemetryFrame gone;
  canvas.set_data(view_of(gone, live, ref, std::nullopt, events, -1.0, hint));
  render_widget(canvas, 480, 360);
  EXPECT_EQ(canvas.shown_status().toStdString(), hint);
}

TEST_F(CanvasFixture, TracesAreMappedByDistanceAndValue) {
  live.center_m = 1000.0;
  fill(live.distance, live.throttle, 880.0, 1000.0, 0.8);
  live.brake.assign(live.distance.size(), 0.0);
  live.speed.assign(live.distance.size(), 200.0);
  live.speed.back() = 250.0;  // the scale: 250 km/h
  fill(ref.distance, ref.throttle, 880.0, 1120.0, 0.4);
  ref.brake.assign(ref.distance.size(), 0.0);
  ref.speed.assign(ref.distance.size(), 300.0);  // above the scale: on the top edge
  give(-0.2);
  const QImage img = render_widget(canvas, 480, 360);
  // Throttle plot: y 130, height 18. Reference 0.4 lies at 140.8, live 0.8 at 133.6.
  EXPECT_TRUE(near(img.pixelColor(350, 140), COLOR_REF, 12))
      << img.pixelColor(350, 140).name(QColor::HexArgb).toStdString();
  EXPECT_TRUE(near(img.pixelColor(100, 133), COLOR_LIVE, 12))
      << img.pixelColor(100, 133).name(QColor::HexArgb).toStdString();
  // The live trace ends at the centre line: nothing of it on the right.
  EXPECT_LT(img.pixelColor(350, 133).red(), 100);
  // Speed plot: y 230. Live 200 of 250 lies at 233.6; reference 300 is clamped to 230.
  EXPECT_TRUE(near(img.pixelColor(100, 233), COLOR_SPEED, 12))
      << img.pixelColor(100, 233).name(QColor::HexArgb).toStdString();
  EXPECT_TRUE(green_trace(img.pixelColor(350, 230)))
      << img.pixelColor(350, 230).name(QColor::HexArgb).toStdString();
}

TEST_F(CanvasFixture, TraceIsOneStrokedPathWithBevelledCorners) {
  // A reference throttle step at the car: 0 up to the centre, then 1. In the throttle plot
  // (x 22, y 130, 436 × 18) the corners lie at (240, 148) and (240, 130). Stroked as one path the
  // outer corner of each turn is bevelled, so the pixel just outside it is covered about 40 %;
  // separate segments with square caps would fill it square, about 80 %.
  live.center_m = 1000.0;
  ref.distance = {880.0, 1000.0, 1000.0, 1120.0};
  ref.throttle = {0.0, 0.0, 1.0, 1.0};
  ref.brake.assign(4, 0.0);
  ref.speed.assign(4, 0.0);
  give(std::nullopt);
  const QImage img = render_widget(canvas, 480, 360);
  const int base = panel().green();
  const int full = COLOR_REF.green();
  for (const QPoint corner : {QPoint(240, 148), QPoint(239, 129)}) {
    const double coverage = double(img.pixelColor(corner).green() - base) / (full - base);
    EXPECT_GT(coverage, 0.2) << corner.x() << "," << corner.y();
    EXPECT_LT(coverage, 0.6) << corner.x() << "," << corner.y();
  }
}

TEST_F(CanvasFixture, EmptyLiveSpeedGivesA300Scale) {
  live.center_m = 1000.0;
  fill(ref.distance, ref.speed, 880.0, 1120.0, 200.0);  // 200 of 300: 6 px below the top
  ref.throttle.assign(ref.distance.size(), 0.0);
  ref.brake.assign(ref.distance.size(), 0.0);
  give(std::nullopt);
  const QImage img = render_widget(canvas, 480, 360);
  EXPECT_TRUE(green_trace(img.pixelColor(350, 236)))
      << img.pixelColor(350, 236).name(QColor::HexArgb).toStdString();
  EXPECT_TRUE(near(img.pixelColor(350, 231), panel()));
}

TEST_F(CanvasFixture, NonFiniteValuesNeverBreakPainting) {
  TelemetryFrame f = driving_frame();
  f.speed_kmh = NaN;
  f.current_time_s = std::numeric_limits<double>::infinity();
  f.best_lap_time_s = NaN;
  live.center_m = NaN;
  fill(live.distance, live.throttle, 880.0, 1000.0, 0.8);
  live.distance[5] = NaN;
  live.throttle[9] = std::numeric_limits<double>::infinity();
  live.brake.assign(live.distance.size(), NaN);
  live.speed.assign(live.distance.size(), NaN);
  fill(ref.distance, ref.throttle, 880.0, 1120.0, 0.4);
  ref.brake.assign(ref.distance.size(), 0.0);
  ref.speed.assign(ref.distance.size(), -std::numeric_limits<double>::infinity());
  events = {{EventKind::BRAKE_ON, NaN, 1.0, std::numeric_limits<double>::infinity(), 0.0, 0.5}};
  give(NaN, f);
  for (const auto& [w, h] : {std::pair{480, 360}, std::pair{640, 480}, std::pair{320, 220}}) {
    const QImage img = render_widget(canvas, w, h);
    EXPECT_FALSE(img.isNull());
  }
  // The range comes from the traces' ends when the centre is not finite, so the traces still
  // show: the reference at 0.4 in the throttle plot.
  const QImage img = render_widget(canvas, 480, 360);
  EXPECT_TRUE(near(img.pixelColor(350, 140), COLOR_REF, 12))
      << img.pixelColor(350, 140).name(QColor::HexArgb).toStdString();
  const QColor muted_fill = composite({COLOR_BG, with_alpha(COLOR_MUTED, BADGE_FILL_ALPHA)});
  EXPECT_TRUE(near(img.pixelColor(362, 85), muted_fill));
}

TEST_F(CanvasFixture, FeedShowsTheLastFourNewestFirst) {
  if (QFontDatabase::families().isEmpty()) GTEST_SKIP() << "no fonts to draw the feed with";
  events = {{EventKind::BRAKE_OFF, 10}, {EventKind::BRAKE_OFF, 20},   {EventKind::LIFT_OFF, 30},
            {EventKind::BRAKE_ON, 40},  {EventKind::THROTTLE_ON, 50}, {EventKind::LIFT_OFF, 60}};
  give(std::nullopt);
  const QImage img = render_widget(canvas, 480, 360);
  // Lines at baselines 282, 298, 314, 330: the colour found in each line's band, left part.
  auto band_has = [&](int baseline, const QColor& colour) {
    for (int y = baseline - 10; y <= baseline; ++y) {
      for (int x = 14; x < 200; ++x) {
        if (near(img.pixelColor(x, y), composite({COLOR_BG, colour}), 6)) return true;
      }
    }
    return false;
  };
  EXPECT_TRUE(band_has(282, COLOR_SPEED));   // lift-off at 60, the newest
  EXPECT_TRUE(band_has(298, COLOR_REF));     // throttle on
  EXPECT_TRUE(band_has(314, COLOR_ACCENT));  // brake on
  EXPECT_TRUE(band_has(330, COLOR_SPEED));   // lift-off at 30
  EXPECT_FALSE(band_has(298, COLOR_SPEED));
  EXPECT_FALSE(band_has(330, COLOR_MUTED)) << "the brake-off events are older than four";
}

TEST_F(CanvasFixture, SetDataCopiesAndKeepsTheState) {
  live.center_m = 500.0;
  fill(live.distance, live.throttle, 400.0, 500.0, 1.0);
  std::deque<PilotEvent> recent = {{EventKind::LIFT_OFF, 450.0}};
  canvas.set_data(view_of(driving_frame(), live, ref, 0.25, recent, 91.4, "status"));
  live.distance.clear();
  recent.clear();
  EXPECT_EQ(canvas.live_x().size(), 51u);
  EXPECT_EQ(canvas.center_m(), 500.0);
  ASSERT_EQ(canvas.events().size(), 1u);
  EXPECT_EQ(canvas.events()[0].distance_m, 450.0);
  EXPECT_EQ(canvas.reference_lap_time(), 91.4);
  EXPECT_EQ(canvas.delta_s(), 0.25);
  EXPECT_EQ(canvas.status(), "status");
  ASSERT_TRUE(canvas.frame().has_value());
  EXPECT_EQ(canvas.frame()->track, "Interlagos");
}

TEST_F(CanvasFixture, OneRepaintPerChangeAndNoneForAnEqualState) {
  PaintCounter counter;
  canvas.installEventFilter(&counter);
  canvas.resize(480, 360);
  canvas.show();
  ASSERT_TRUE(QTest::qWaitForWindowExposed(&canvas));
  QCoreApplication::processEvents();
  live.center_m = 100.0;
  fill(live.distance, live.throttle, 0.0, 100.0, 0.5);
  live.brake.assign(live.distance.size(), 0.0);
  live.speed.assign(live.distance.size(), 100.0);

  const int before = counter.paints;
  give(0.1);
  give(0.2);  // two calls before the next paint: one paint
  QCoreApplication::processEvents();
  EXPECT_EQ(counter.paints, before + 1);
  give(0.2);  // nothing new to show
  QCoreApplication::processEvents();
  EXPECT_EQ(counter.paints, before + 1);
  live.throttle.back() = 0.6;
  give(0.2);
  QCoreApplication::processEvents();
  EXPECT_EQ(counter.paints, before + 2);
  // Only the graphs (rows 112 to 254 at 480 x 360) changed.
  EXPECT_GE(counter.last_area.top(), 105);
  EXPECT_LE(counter.last_area.bottom(), 260);
  events.push_back({EventKind::LIFT_OFF, 50.0});
  give(0.2);
  QCoreApplication::processEvents();
  EXPECT_EQ(counter.paints, before + 3);
  EXPECT_GE(counter.last_area.top(), 240);  // the feed, below the graphs
  EXPECT_LE(counter.last_area.bottom(), 345);
  canvas.set_data(view_of(driving_frame(), live, ref, 0.2, events, -1.0, "another status"));
  QCoreApplication::processEvents();
  EXPECT_EQ(counter.paints, before + 4);
  EXPECT_GE(counter.last_area.top(), 320);  // the status line at the bottom
}

TEST_F(CanvasFixture, PaintAtOncePaintsTheChangedPartsBeforeSetDataReturns) {
  PaintCounter counter;
  canvas.installEventFilter(&counter);
  canvas.paint_at_once();
  canvas.resize(480, 360);
  live.center_m = 100.0;
  fill(live.distance, live.throttle, 0.0, 100.0, 0.5);
  live.brake.assign(live.distance.size(), 0.0);
  live.speed.assign(live.distance.size(), 100.0);
  give(0.1);  // the first state is painted whole, through the event loop
  canvas.show();
  ASSERT_TRUE(QTest::qWaitForWindowExposed(&canvas));
  QCoreApplication::processEvents();

  const int before = counter.paints;
  give(0.1);  // nothing new: no paint
  EXPECT_EQ(counter.paints, before);
  live.throttle.back() = 0.6;
  give(0.1);
  EXPECT_EQ(counter.paints, before + 1) << "painted before the event loop ran";
  EXPECT_GE(counter.last_area.top(), 105);  // the graphs only
  EXPECT_LE(counter.last_area.bottom(), 260);
  // Far-apart parts (the graphs and the status line) in one paint.
  live.throttle.back() = 0.7;
  canvas.set_data(view_of(driving_frame(), live, ref, 0.1, events, -1.0, "another status"));
  EXPECT_EQ(counter.paints, before + 2);
  EXPECT_LE(counter.last_area.top(), 130);
  EXPECT_GE(counter.last_area.bottom(), 340);
  QCoreApplication::processEvents();
  EXPECT_EQ(counter.paints, before + 2) << "nothing left over for the event loop";
  // A trace along the plot's top edge moves to its bottom edge: the ink its stroke left above the
  // plot must go too.
  live.throttle.assign(live.distance.size(), 1.0);
  give(0.1);
  live.throttle.assign(live.distance.size(), 0.0);
  give(0.1);
  EXPECT_EQ(counter.paints, before + 4);
  // What is on screen is the new state, as a fresh paint of the whole shows it (the screen shows
  // the translucent window over black).
  const QImage shown = canvas.screen()
                           ->grabWindow(canvas.winId())
                           .toImage()
                           .convertToFormat(QImage::Format_ARGB32_Premultiplied);
  QImage expected(480, 360, QImage::Format_ARGB32_Premultiplied);
  expected.fill(Qt::black);
  QPainter(&expected).drawImage(0, 0, render_widget(canvas, 480, 360));
  EXPECT_EQ(shown, expected);
}

TEST_F(CanvasFixture, APaintOfPartOfThePictureGivesTheWholePicturesPixelsThere) {
  // A paint draws only the parts its area reaches; whatever the area (the bands a tick asks for,
  // or a rectangle the window system exposes, cutting through lines of text), its pixels must be
  // those of a paint of the whole.
  live.center_m = 1000.0;
  fill(live.distance, live.throttle, 880.0, 1000.0, 0.8);
  live.brake.assign(live.distance.size(), 0.3);
  live.speed.assign(live.distance.size(), 200.0);
  fill(ref.distance, ref.throttle, 880.0, 1120.0, 0.4);
  ref.brake.assign(ref.distance.size(), 0.1);
  ref.speed.assign(ref.distance.size(), 220.0);
  events = {{EventKind::BRAKE_ON, 900.0, 30.0, 180.0},
            {EventKind::THROTTLE_ON, 950.0, 31.0, 90.0},
            {EventKind::LIFT_OFF, 960.0, 31.5, 95.0},
            {EventKind::BRAKE_OFF, 990.0, 32.0, 120.0}};
  give(-0.25);
  const QImage whole = render_widget(canvas, 480, 360);
  std::vector<QRect> areas = {
      QRect(0, 80, 480, 20),    // the stat values
      QRect(300, 60, 180, 50),  // the badge and the stats' right end
      QRect(0, 112, 480, 150),  // the graphs
      QRect(0, 93, 480, 3),     // a sliver through the values' lower half
      QRect(0, 300, 480, 8),    // through the middle of feed lines
      QRect(0, 248, 480, 14),   // the graphs' last rows and the gap above the feed's first line
      QRect(0, 327, 480, 4),    // the feed's last line only
      QRect(0, 60, 480, 6),     // the track and car's lowest rows
      QRect(0, 347, 480, 5),    // through the status line
      QRect(60, 0, 40, 360),    // a column through everything
      QRect(470, 350, 10, 10),  // the grip only
  };
  // The topmost and the lowest row of ink of each line of the feed (cedillas, descenders).
  const CanvasLayout l = canvas_layout(480, 360);
  bool in_line = false;
  for (int y = l.feed_top + 5; y < l.status_y - 14; ++y) {
    bool ink = false;
    for (int x = l.pad; x < 300 && !ink; ++x) ink = !near(whole.pixelColor(x, y), bg(), 2);
    if (ink && !in_line) areas.emplace_back(0, y, 480, 1);
    if (!ink && in_line) areas.emplace_back(0, y - 1, 480, 1);
    in_line = ink;
  }
  ASSERT_GE(areas.size(), 11u + 8u) << "four lines of the feed, each with a top and a bottom";
  for (const QRect& area : areas) {
    QImage part(480, 360, QImage::Format_ARGB32_Premultiplied);
    part.fill(Qt::transparent);
    canvas.render(&part, area.topLeft(), QRegion(area));  // the area lands where it lies
    int differing = 0;
    for (int y = area.top(); y <= area.bottom(); ++y) {
      for (int x = area.left(); x <= area.right(); ++x)
        differing += part.pixel(x, y) != whole.pixel(x, y);
    }
    EXPECT_EQ(differing, 0) << area.x() << "," << area.y() << " " << area.width() << "x"
                            << area.height();
  }
  // Parts far apart in one paint, as a tick asks for them (the values, plots, the status line):
  // each rectangle gets the whole picture's pixels, and what lies between them is not touched.
  const QRegion apart = QRegion(0, 80, 480, 20) + QRect(18, 126, 444, 21) +
                        QRect(200, 150, 80, 40) + QRect(0, 347, 480, 5);
  QImage part(480, 360, QImage::Format_ARGB32_Premultiplied);
  part.fill(Qt::transparent);
  canvas.render(&part, apart.boundingRect().topLeft(), apart);
  int differing = 0;
  int touched_outside = 0;
  for (int y = 0; y < 360; ++y) {
    for (int x = 0; x < 480; ++x) {
      if (apart.contains(QPoint(x, y))) {
        differing += part.pixel(x, y) != whole.pixel(x, y);
      } else {
        touched_outside += part.pixel(x, y) != 0;
      }
    }
  }
  EXPECT_EQ(differing, 0);
  EXPECT_EQ(touched_outside, 0);
}

TEST_F(CanvasFixture, EachChangeIsDrawnAsAFreshCanvasDrawsTheNewState) {
  // Parts kept between paints (the layer with the track and car, the value texts, the badge and
  // arrow pictures) must never show an earlier state.
  const bool fonts = !QFontDatabase::families().isEmpty();
  const struct {
    const char* name;
    void (*change)(TelemetryFrame&);
    std::optional<double> delta;
  } cases[] = {
      {"track", [](TelemetryFrame& f) { f.track = "Spa-Francorchamps"; }, 0.1},
      {"car", [](TelemetryFrame& f) { f.car = "Stock Car"; }, 0.1},
      {"gear", [](TelemetryFrame& f) { f.gear = 5; }, 0.1},
      {"neutral", [](TelemetryFrame& f) { f.gear = 0; }, 0.1},
      {"best lap", [](TelemetryFrame& f) { f.best_lap_time_s = 88.123; }, 0.1},
      {"speed", [](TelemetryFrame& f) { f.speed_kmh = 87.5; }, 0.1},
      {"lap time", [](TelemetryFrame& f) { f.current_time_s = 61.25; }, 0.1},
      {"delta's sign", [](TelemetryFrame&) {}, -0.3},
      {"no delta", [](TelemetryFrame&) {}, std::nullopt},
  };
  for (const auto& c : cases) {
    TelemetryCanvas canvas;
    canvas.set_data(view_of(driving_frame(), live, ref, 0.1, events, -1.0, "status"));
    const QImage before = render_widget(canvas, 480, 360);
    TelemetryFrame changed = driving_frame();
    c.change(changed);
    canvas.set_data(view_of(changed, live, ref, c.delta, events, -1.0, "status"));
    const QImage after = render_widget(canvas, 480, 360);
    TelemetryCanvas fresh;
    fresh.set_data(view_of(changed, live, ref, c.delta, events, -1.0, "status"));
    EXPECT_EQ(after, render_widget(fresh, 480, 360)) << c.name;
    // Without fonts (Wine) every glyph is the same stand-in box: a new text may look the same.
    if (fonts || c.delta != std::optional<double>(0.1)) {
      EXPECT_NE(after, before) << c.name;
    }
  }
}

}  // namespace
}  // namespace pistaro
