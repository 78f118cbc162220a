#include "overlay/trace_raster.h"

#include <algorithm>
#include <cmath>
#include <cstdlib>
#include <string>
#include <vector>

#include <QImage>
#include <QPainter>
#include <QPen>

#include <gtest/gtest.h>

namespace pistaro {
namespace {

constexpr int W = 160;
constexpr int H = 60;

// What QPainter draws for the polyline with an antialiased pen of that width (its default square
// cap and bevel join), on a transparent picture of W x H.
QImage qt_stroke(const std::vector<QPointF>& line, double width, const QColor& color) {
  QImage image(W, H, QImage::Format_ARGB32_Premultiplied);
  image.fill(Qt::transparent);
  QPainter p(&image);
  p.setRenderHint(QPainter::Antialiasing);
  p.setPen(QPen(color, width));
  p.drawPolyline(line.data(), static_cast<int>(line.size()));
  return image;
}

// The raster's picture of the same, laid on a transparent picture of W x H through its parts.
QImage raster_stroke(TraceRaster& raster, const std::vector<QPointF>& line, double width,
                     const QColor& color, qreal ratio = 1.0) {
  raster.begin(QRect(0, 0, W, H), ratio);
  raster.stroke(line, width, color);
  QImage image(static_cast<int>(W * ratio), static_cast<int>(H * ratio),
               QImage::Format_ARGB32_Premultiplied);
  image.fill(Qt::transparent);
  image.setDevicePixelRatio(ratio);
  QPainter p(&image);
  for (const QRect& part : raster.drawn_parts()) {
    p.drawImage(QPointF(part.topLeft()) / ratio, raster.image(), part);
  }
  return image;
}

struct Difference {
  int largest = 0;  // in any channel, 0..255
  int pixels = 0;   // pixels that differ by more than 2 in some channel
  double ink_a = 0.0;
  double ink_b = 0.0;  // summed alpha of each picture
};

Difference compare(const QImage& a, const QImage& b) {
  Difference d;
  for (int y = 0; y < a.height(); ++y) {
    for (int x = 0; x < a.width(); ++x) {
      const QRgb pa = a.pixel(x, y);
      const QRgb pb = b.pixel(x, y);
      const int diff =
          std::max({std::abs(qRed(pa) - qRed(pb)), std::abs(qGreen(pa) - qGreen(pb)),
                    std::abs(qBlue(pa) - qBlue(pb)), std::abs(qAlpha(pa) - qAlpha(pb))});
      d.largest = std::max(d.largest, diff);
      d.pixels += diff > 2;
      d.ink_a += qAlpha(pa);
      d.ink_b += qAlpha(pb);
    }
  }
  return d;
}

struct LineCase {
  std::string name;
  std::vector<QPointF> line;
  double width;
};

std::vector<LineCase> line_cases() {
  std::vector<LineCase> cases = {
      {"flat at a fractional height", {{10.0, 20.3}, {150.0, 20.3}}, 2.2},
      {"flat on a pixel edge", {{10.0, 20.0}, {150.0, 20.0}}, 2.0},
      {"vertical", {{40.4, 5.0}, {40.4, 55.0}}, 2.0},
      {"diagonal", {{5.0, 55.0}, {155.0, 5.0}}, 2.2},
      {"step up and across (bevelled corners)",
       {{10.0, 48.0}, {80.0, 48.0}, {80.0, 12.0}, {150.0, 12.0}},
       2.0},
      {"zigzag of steep teeth", {}, 1.8},
      {"a turn back on itself", {{20.0, 30.0}, {120.0, 30.0}, {40.0, 31.0}}, 2.2},
      {"a sine sampled at every quarter pixel", {}, 2.2},
      {"repeated points",
       {{10.0, 10.0}, {10.0, 10.0}, {60.0, 40.0}, {60.0, 40.0}, {110.0, 10.0}},
       2.0},
  };
  for (int i = 0; i <= 20; ++i) cases[5].line.emplace_back(10.0 + i * 7.0, i % 2 ? 8.0 : 52.0);
  for (double x = 5.0; x <= 155.0; x += 0.25) {
    cases[7].line.emplace_back(x, 30.0 + 20.0 * std::sin(x / 9.0));
  }
  return cases;
}

TEST(TraceRaster, StrokesAsQPainterDoes) {
  TraceRaster raster;
  const QColor color(56, 214, 120);
  for (const LineCase& c : line_cases()) {
    const Difference d =
        compare(qt_stroke(c.line, c.width, color), raster_stroke(raster, c.line, c.width, color));
    // The same shape with the same area per pixel: only rounding may differ, nowhere by more than
    // a few levels, and the ink laid down agrees to within a percent.
    EXPECT_LE(d.largest, 12) << c.name;
    EXPECT_LE(d.pixels, 40) << c.name;
    EXPECT_NEAR(d.ink_b, d.ink_a, 0.01 * d.ink_a + 255.0) << c.name;
    EXPECT_GT(d.ink_a, 0.0) << c.name;
  }
}

TEST(TraceRaster, SecondStrokeLiesOverTheFirst) {
  // A reference trace and a live one over it, crossing: the crossing shows the second colour,
  // as two QPainter strokes in that order would.
  const std::vector<QPointF> first = {{10.0, 10.0}, {150.0, 50.0}};
  const std::vector<QPointF> second = {{10.0, 50.0}, {150.0, 10.0}};
  const QColor green(56, 214, 120);
  const QColor red(255, 72, 72);
  QImage expected(W, H, QImage::Format_ARGB32_Premultiplied);
  expected.fill(Qt::transparent);
  {
    QPainter p(&expected);
    p.setRenderHint(QPainter::Antialiasing);
    p.setPen(QPen(green, 2.0));
    p.drawPolyline(first.data(), 2);
    p.setPen(QPen(red, 2.2));
    p.drawPolyline(second.data(), 2);
  }
  TraceRaster raster;
  raster.begin(QRect(0, 0, W, H), 1.0);
  raster.stroke(first, 2.0, green);
  raster.stroke(second, 2.2, red);
  const QImage& drawn = raster.image();
  const Difference d = compare(expected, drawn);
  EXPECT_LE(d.largest, 12);
  for (const QPoint at : {QPoint(79, 29), QPoint(80, 29), QPoint(79, 30), QPoint(80, 30)}) {
    EXPECT_GT(drawn.pixelColor(at).red(), drawn.pixelColor(at).green())
        << "the crossing is the second stroke's";
  }
}

TEST(TraceRaster, EachPictureStartsClearAndItsPartsHoldAllItsInk) {
  // The raster is reused from paint to paint: a new picture must hold nothing of the last one,
  // and the parts it names must hold every pixel it drew.
  TraceRaster raster;
  const QColor color(96, 180, 255);
  std::vector<QPointF> wide;
  for (double x = 2.0; x <= 158.0; x += 3.0) wide.emplace_back(x, 30.0 + 25.0 * std::sin(x / 5.0));
  raster_stroke(raster, wide, 2.2, color);
  const std::vector<QPointF> small = {{100.0, 40.0}, {120.0, 44.0}};
  const QImage again = raster_stroke(raster, small, 2.0, color);
  TraceRaster fresh;
  const QImage alone = raster_stroke(fresh, small, 2.0, color);
  EXPECT_EQ(compare(again, alone).largest, 0);
  EXPECT_EQ(again, raster.image()) << "ink outside the named parts";
  EXPECT_LE(raster.drawn_parts().size(), 1U);
}

TEST(TraceRaster, PointsOutsideTheAreaStayOnItsEdge) {
  TraceRaster raster;
  const QImage image =
      raster_stroke(raster, {{-500.0, 30.0}, {80.0, 30.0}, {80.0, 900.0}}, 2.0, Qt::white);
  EXPECT_EQ(qAlpha(image.pixel(0, 30)), 255);
  EXPECT_EQ(qAlpha(image.pixel(80, H - 1)), 255);
  EXPECT_EQ(qAlpha(image.pixel(120, 30)), 0);
  // A point that is not a number is left out: the line joins its neighbours.
  const double nan = std::nan("");
  const QImage joined =
      raster_stroke(raster, {{10.0, 30.0}, {nan, 5.0}, {150.0, 30.0}}, 2.0, Qt::white);
  EXPECT_EQ(qAlpha(joined.pixel(80, 30)), 255);
  EXPECT_EQ(qAlpha(joined.pixel(80, 10)), 0);
  // A trailing one too: the last finite point still gets its square cap.
  const QImage capped =
      raster_stroke(raster, {{10.0, 30.5}, {100.0, 30.5}, {nan, nan}}, 2.0, Qt::white);
  EXPECT_EQ(qAlpha(capped.pixel(100, 30)), 255);
}

TEST(TraceRaster, HighDpiPictureHasTheDevicesPixels) {
  // At two device pixels a pixel, the stroke is QPainter's on a picture of twice the size.
  const std::vector<QPointF> line = {{10.0, 48.0}, {80.0, 48.0}, {80.0, 12.0}, {150.0, 12.0}};
  QImage expected(2 * W, 2 * H, QImage::Format_ARGB32_Premultiplied);
  expected.fill(Qt::transparent);
  expected.setDevicePixelRatio(2.0);
  {
    QPainter p(&expected);
    p.setRenderHint(QPainter::Antialiasing);
    p.setPen(QPen(QColor(255, 72, 72), 2.2));
    p.drawPolyline(line.data(), static_cast<int>(line.size()));
  }
  TraceRaster raster;
  const QImage drawn = raster_stroke(raster, line, 2.2, QColor(255, 72, 72), 2.0);
  ASSERT_EQ(drawn.size(), expected.size());
  const Difference d = compare(expected, drawn);
  EXPECT_LE(d.largest, 12);
  EXPECT_LE(d.pixels, 40);
}

}  // namespace
}  // namespace pistaro
