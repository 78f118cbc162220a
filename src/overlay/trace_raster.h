#pragma once

#include <cstdint>
#include <span>
#include <vector>

#include <QColor>
#include <QImage>
#include <QPointF>
#include <QRect>

namespace pistaro {

// Antialiased strokes of the graphs' traces, drawn into a small picture that the canvas then lays
// over the graph.
//
// A stroke has the shape QPainter gives a polyline drawn with a QPen of that width and its default
// square caps and bevel joins: a rectangle of the pen's width along each segment, a triangle
// closing the outer side of each join, and both ends carried on by half the width. Each pixel is
// covered by the area of that shape inside it, added up where the pieces overlap and at most
// full, as QPainter's antialiasing rasteriser counts it. Working only with straight edges, and
// with one running sum per pixel row instead of sorted cell lists, it costs a fraction of Qt's
// general path stroker and rasteriser for the same picture.
class TraceRaster {
 public:
  // Starts a transparent picture of `area` (logical pixels) at `ratio` device pixels per pixel.
  void begin(const QRect& area, qreal ratio);
  // Strokes the polyline (logical coordinates) with a pen `width` pixels wide in `color`, over
  // what the picture holds. Parts outside the picture's area are squeezed onto its edge; the
  // canvas gives it an area that holds the whole stroke.
  void stroke(std::span<const QPointF> line, double width, const QColor& color);
  // The picture, to be drawn at the area's top-left corner.
  const QImage& image() const noexcept { return image_; }
  const QRect& area() const noexcept { return area_; }
  // The parts of the picture that hold anything (device pixels, at most TILE rows each), so that
  // drawing it costs what the strokes cover rather than the whole area.
  const std::vector<QRect>& drawn_parts();

  static constexpr int TILE = 64;

 private:
  // Adds the signed area of a closed polygon (device pixels, relative to the picture) to the
  // running sums; pieces of one stroke all go round the same way.
  void _polygon(const QPointF* points, int count);
  void _edge(QPointF a, QPointF b);
  // Turns the sums into coverage, lays `color` over the picture with it, and clears the sums.
  void _resolve(const QColor& color);

  QRect area_;
  qreal ratio_ = 1.0;
  int width_ = 0;   // device pixels
  int height_ = 0;  // device pixels
  int stride_ = 0;  // sums per row: the width and two columns to spare
  int tiles_x_ = 0;
  int tiles_y_ = 0;
  std::vector<float> sums_;
  // Per row, a bit for each BLOCK columns whose sums an edge has touched (`words_` words a row);
  // the running sum is constant across the columns of the other blocks.
  static constexpr int BLOCK = 16;
  int words_ = 0;
  std::vector<std::uint64_t> row_blocks_;
  std::vector<std::uint8_t> written_;  // per tile: holds something since begin()
  std::vector<QRect> parts_;
  QImage image_;
};

}  // namespace pistaro
