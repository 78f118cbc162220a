/*
 * Strokes polylines with antialiased coverage by summing signed areas. stroke() turns each segment
 * into a rectangle and each joint into a bevel wedge. _polygon() orients each piece and passes its
 * edges to _edge(), which adds each edge's share of area into per-row float sums and marks the
 * 16-column blocks it touched. _resolve() then sweeps each row, turning the running sum into
 * coverage, blending the colour over the premultiplied image, zeroing the sums and bits, and
 * flagging tiles that got pixels. begin() must come before each picture's strokes, and
 * drawn_parts() reads the tile flags.
 */
#include "overlay/trace_raster.h"

#include <algorithm>
#include <bit>
#include <cmath>
#include <limits>

namespace pistaro {

namespace {

// Premultiplied ARGB `p` scaled by `a` / 255, each channel rounded.
inline quint32 scale(quint32 p, quint32 a) {
  // Red and blue sit in separate bytes of one word, so one multiply scales both; the added 128 per
  // channel rounds to nearest.
  quint32 rb = (p & 0x00ff00ffU) * a + 0x00800080U;
  // Adding each channel's high byte back before the shift divides by 255 instead of 256, so full
  // coverage of 255 keeps a channel of 255 unchanged.
  rb = ((rb + ((rb >> 8) & 0x00ff00ffU)) >> 8) & 0x00ff00ffU;
  quint32 ag = ((p >> 8) & 0x00ff00ffU) * a + 0x00800080U;
  // Alpha and green are moved down a byte first, so after the same correction their results
  // already sit in the high bytes and only need masking.
  ag = (ag + ((ag >> 8) & 0x00ff00ffU)) & 0xff00ff00U;
  return ag | rb;
}

// The z component of the 2D cross product; its sign says which way b turns from a.
double cross(QPointF a, QPointF b) { return a.x() * b.y() - a.y() * b.x(); }

// Twice the signed area of a polygon.
double signed_area(const QPointF* p, int n) {
  double sum = 0.0;
  // Shoelace sum; the modulo closes the polygon from the last point back to the first.
  for (int i = 0; i < n; ++i) sum += cross(p[i], p[(i + 1) % n]);
  return sum;
}

}  // namespace

void TraceRaster::begin(const QRect& area, qreal ratio) {
  area_ = area;
  ratio_ = ratio;
  // Device size rounds up and is at least 1, so the image is never empty; e.g. a width of 101 at
  // ratio 1.5 gives 152.
  const int width = std::max(1, static_cast<int>(std::ceil(area.width() * ratio)));
  const int height = std::max(1, static_cast<int>(std::ceil(area.height() * ratio)));
  if (width != width_ || height != height_ || image_.isNull()) {
    width_ = width;
    height_ = height;
    // The two spare columns take the shares _edge writes at c0 + 1 and c1, which reach index
    // width_ + 1 when an edge lies on the right border.
    stride_ = width_ + 2;
    tiles_x_ = (stride_ + TILE - 1) / TILE;
    tiles_y_ = (height_ + TILE - 1) / TILE;
    // Words needed for one bit per BLOCK columns; e.g. a stride of 154 makes 10 blocks, which fit
    // in one word.
    words_ = (stride_ + BLOCK * 64 - 1) / (BLOCK * 64);
    image_ = QImage(width_, height_, QImage::Format_ARGB32_Premultiplied);
    image_.fill(Qt::transparent);
    // Sums start at zero and _resolve leaves them zero, so they are reset only when the size
    // changes.
    sums_.assign(static_cast<std::size_t>(stride_) * static_cast<std::size_t>(height_), 0.0F);
    row_blocks_.assign(static_cast<std::size_t>(height_) * static_cast<std::size_t>(words_), 0);
    written_.assign(static_cast<std::size_t>(tiles_x_) * static_cast<std::size_t>(tiles_y_), 0);
  } else {
    // Only the tiles the last picture drew in need clearing.
    for (int ty = 0; ty < tiles_y_; ++ty) {
      for (int tx = 0; tx < tiles_x_; ++tx) {
        std::uint8_t& written = written_[static_cast<std::size_t>(ty * tiles_x_ + tx)];
        if (!written) continue;
        written = 0;
        const int x0 = tx * TILE;
        const int x1 = std::min(width_, x0 + TILE);
        // tiles_x_ is counted over stride_, so a last tile can start in the spare columns and hold
        // no pixels.
        if (x1 <= x0) continue;
        for (int y = ty * TILE; y < std::min(height_, (ty + 1) * TILE); ++y) {
          auto* row = reinterpret_cast<quint32*>(image_.scanLine(y));
          std::fill(row + x0, row + x1, 0U);
        }
      }
    }
  }
  image_.setDevicePixelRatio(ratio);
}

void TraceRaster::stroke(std::span<const QPointF> line, double width, const QColor& color) {
  // Half the pen width in device pixels; e.g. a 2-pixel pen at ratio 1.5 gives 1.5.
  const double half = width * ratio_ / 2.0;
  const QPointF origin = QPointF(area_.topLeft()) * ratio_;
  const double right = width_;
  const double bottom = height_;
  auto place = [&](QPointF p) {
    // Clamping to [0, width] by [0, height] is what squeezes parts outside the picture onto its
    // edge.
    p = p * ratio_ - origin;
    return QPointF(std::clamp(p.x(), 0.0, right), std::clamp(p.y(), 0.0, bottom));
  };

  // The segments that have a length, as (start, end) in device pixels relative to the picture.
  std::size_t i = 0;
  QPointF from;
  bool have_from = false;
  QPointF last_normal;
  bool have_last = false;
  auto finite = [](QPointF p) { return std::isfinite(p.x()) && std::isfinite(p.y()); };
  // One past the final segment's end point, which gets the other cap.
  std::size_t end = line.size();
  // Trailing non-finite points, and trailing points that land on the same device position as the
  // one before, are dropped, so the segment that reaches `end` has length and gets the end cap.
  while (end > 1 && (!finite(line[end - 1]) || place(line[end - 1]) == place(line[end - 2]))) {
    --end;
  }
  for (; i < end; ++i) {
    if (!finite(line[i])) continue;
    const QPointF to = place(line[i]);
    if (!have_from) {
      from = to;
      have_from = true;
      continue;
    }
    const QPointF d = to - from;
    const double length = std::hypot(d.x(), d.y());
    // A zero-length step leaves `from` in place, so the next segment starts from the same point.
    if (length == 0.0) continue;
    const QPointF along = d / length * half;
    const QPointF normal(-along.y(), along.x());
    // have_last is false only for the first segment with length, so only that one is pushed back
    // by half the width.
    const QPointF start = have_last ? from : from - along;  // square cap at the first point
    const QPointF stop = i + 1 == end ? to + along : to;    // and at the last
    // The corners go from start to stop on one side and back on the other; _polygon reverses them
    // if their winding differs from the other pieces.
    const QPointF quad[4] = {start + normal, stop + normal, stop - normal, start - normal};
    _polygon(quad, 4);
    if (have_last) {
      // Bevel: the triangle between the two segments' outer corners at the joint.
      const double turn = cross(last_normal, normal);
      if (turn != 0.0) {
        const double side = turn > 0.0 ? -1.0 : 1.0;
        const QPointF wedge[3] = {from, from + last_normal * side, from + normal * side};
        _polygon(wedge, 3);
      }
    }
    last_normal = normal;
    have_last = true;
    from = to;
  }
  // Resolving once per stroke blends the overlapping pieces into a single coverage, so a joint is
  // not darkened twice; with no segment drawn there is nothing to resolve.
  if (have_last) _resolve(color);
}

void TraceRaster::_polygon(const QPointF* points, int count) {
  // Every piece goes round the way the segments' rectangles do (negative signed area), so that
  // overlapping pieces add up instead of cancelling.
  if (signed_area(points, count) <= 0.0) {
    for (int k = 0; k < count; ++k) _edge(points[k], points[(k + 1) % count]);
  } else {
    for (int k = count; k > 0; --k) _edge(points[k % count], points[k - 1]);
  }
}

void TraceRaster::_edge(QPointF a, QPointF b) {
  // A horizontal edge adds no area to any row.
  if (a.y() == b.y()) return;
  float dir = 1.0F;
  // After the swap `a` is always the upper end; dir keeps the winding, so edges that were drawn
  // upward subtract.
  if (a.y() > b.y()) {
    std::swap(a, b);
    dir = -1.0F;
  }
  const double dxdy = (b.x() - a.x()) / (b.y() - a.y());
  // Rows from the one holding the top end to the one holding the bottom end, cut off at the
  // picture's height.
  const int row_end = std::min(height_, static_cast<int>(std::ceil(b.y())));
  // Rows above the picture are skipped; columns beyond its sides are squeezed onto them.
  const double first_y = std::max(0.0, a.y());
  double x = a.x() + dxdy * (first_y - a.y());
  const double right = width_;
  for (int row = static_cast<int>(first_y); row < row_end; ++row) {
    const double top = std::max<double>(row, a.y());
    // The part of this row the edge spans; e.g. an edge from y 2.3 to 4.0 covers 0.7 of row 2 and
    // all of row 3.
    const double dy = std::min<double>(row + 1, b.y()) - top;
    const double x_next = x + dxdy * dy;
    const auto d = static_cast<float>(dy) * dir;
    const double x0 = std::clamp(std::min(x, x_next), 0.0, right);
    const double x1 = std::clamp(std::max(x, x_next), 0.0, right);
    const int c0 = static_cast<int>(std::floor(x0));
    const int c1 = static_cast<int>(std::ceil(x1));
    float* sums = sums_.data() + static_cast<std::size_t>(row) * static_cast<std::size_t>(stride_);
    // What lies right of the edge in this row is covered: the sums take the share of each column.
    if (c1 <= c0 + 1) {
      const auto mid = static_cast<float>(0.5 * (x0 + x1) - c0);
      sums[c0] += d * (1.0F - mid);
      sums[c0 + 1] += d * mid;
    } else {
      // a0 and am are the triangles the edge cuts in its first and last columns, and each full
      // column between gets s. E.g. x 1.5 to 3.5 adds 0.0625, 0.4375, 0.4375 and 0.0625 of d to
      // columns 1 to 4, which sum to d.
      const double s = 1.0 / (x1 - x0);
      const double f0 = x0 - c0;
      const double a0 = 0.5 * s * (1.0 - f0) * (1.0 - f0);
      const double f1 = x1 - (c1 - 1);
      const double am = 0.5 * s * f1 * f1;
      sums[c0] += static_cast<float>(d * a0);
      if (c1 == c0 + 2) {
        sums[c0 + 1] += static_cast<float>(d * (1.0 - a0 - am));
      } else {
        const double a1 = s * (1.5 - f0);
        sums[c0 + 1] += static_cast<float>(d * (a1 - a0));
        for (int c = c0 + 2; c < c1 - 1; ++c) sums[c] += static_cast<float>(d * s);
        const double a2 = a1 + (c1 - c0 - 3) * s;
        sums[c1 - 1] += static_cast<float>(d * (1.0 - a2 - am));
      }
      sums[c1] += static_cast<float>(d * am);
    }
    std::uint64_t* blocks = row_blocks_.data() + static_cast<std::size_t>(row * words_);
    // Every BLOCK-wide block from c0 to c1 is marked, so _resolve visits each column whose sum
    // changed.
    for (int b = c0 / BLOCK; b <= c1 / BLOCK; ++b) blocks[b / 64] |= std::uint64_t{1} << (b % 64);
    x = x_next;
  }
}

void TraceRaster::_resolve(const QColor& color) {
  const quint32 premultiplied = qPremultiply(color.rgba());
  auto coverage = [](float sum) {
    // The absolute value makes either winding count, and the cap keeps overlaps at full coverage;
    // e.g. a sum of 0.5 gives 128.
    return static_cast<quint32>(std::min(std::fabs(sum), 1.0F) * 255.0F + 0.5F);
  };
  for (int row = 0; row < height_; ++row) {
    std::uint64_t* blocks = row_blocks_.data() + static_cast<std::size_t>(row * words_);
    float* sums = sums_.data() + static_cast<std::size_t>(row) * static_cast<std::size_t>(stride_);
    auto* pixels = reinterpret_cast<quint32*>(image_.scanLine(row));
    std::uint8_t* written = written_.data() + static_cast<std::size_t>(row / TILE * tiles_x_);
    // Lays the colour at coverage `a` over columns [from, to) of the row.
    auto lay = [&](int from, int to, quint32 a) {
      to = std::min(to, width_);
      if (a == 0 || from >= to) return;
      const quint32 src = a == 255 ? premultiplied : scale(premultiplied, a);
      const quint32 keep = 255 - qAlpha(src);
      // Source-over on premultiplied pixels: the scaled colour plus the old pixel scaled by what
      // the colour leaves uncovered.
      for (int c = from; c < to; ++c) pixels[c] = src + scale(pixels[c], keep);
      for (int t = from / TILE; t <= (to - 1) / TILE; ++t) written[t] = 1;
    };
    float running = 0.0F;
    int swept = -1;  // columns before this one are done; -1: none touched yet
    for (int w = 0; w < words_; ++w) {
      for (std::uint64_t bits = blocks[w]; bits != 0; bits &= bits - 1) {
        const int begin = (w * 64 + std::countr_zero(bits)) * BLOCK;
        // Between touched blocks nothing changes the running sum.
        if (swept >= 0) lay(swept, begin, coverage(running));
        const int end = std::min(begin + BLOCK, stride_);
        int run_start = begin;
        quint32 run_a = 0;
        for (int c = begin; c < end; ++c) {
          running += sums[c];
          // Zeroing as it goes leaves the sums ready for the next stroke without a separate clear.
          sums[c] = 0.0F;
          const quint32 a = coverage(running);
          // Columns of equal coverage are laid as one run, so the colour is scaled once per run.
          if (a != run_a) {
            lay(run_start, c, run_a);
            run_start = c;
            run_a = a;
          }
        }
        lay(run_start, end, run_a);
        swept = end;
      }
      // Clearing the word after its bits are used leaves the marks empty for the next stroke.
      blocks[w] = 0;
    }
  }
}

const std::vector<QRect>& TraceRaster::drawn_parts() {
  // Runs of neighbouring tiles that hold something, one tile row high.
  parts_.clear();
  for (int ty = 0; ty < tiles_y_; ++ty) {
    const std::uint8_t* written = written_.data() + static_cast<std::size_t>(ty * tiles_x_);
    const int y0 = ty * TILE;
    // The bottom tile row may have fewer than TILE rows.
    const int rows = std::min(TILE, height_ - y0);
    for (int tx = 0; tx < tiles_x_;) {
      if (!written[tx]) {
        ++tx;
        continue;
      }
      const int start = tx;
      while (tx < tiles_x_ && written[tx]) ++tx;
      const int x0 = start * TILE;
      // The run is cut at the picture's width, so a tile in the spare columns adds nothing.
      const int x1 = std::min(width_, tx * TILE);
      if (x1 > x0) parts_.emplace_back(x0, y0, x1 - x0, rows);
    }
  }
  return parts_;
}

}  // namespace pistaro
