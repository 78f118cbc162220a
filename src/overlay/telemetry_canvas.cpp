#include "overlay/telemetry_canvas.h"

#include <algorithm>
#include <array>
#include <cmath>
#include <cstdio>
#include <limits>
#include <tuple>

#include <QFontMetrics>
#include <QFontMetricsF>
#include <QPaintEvent>
#include <QPainter>
#include <QPen>
#include <QRegion>

#include "core/session/live_coach.h"
#include "overlay/colors.h"
#include "overlay/formatting.h"
#include "overlay/text_elision.h"

namespace pistaro {

namespace {

// Rows of the static layer copied in one draw: Qt's raster engine splits a copy of more than about
// a hundred rows over its thread pool.
constexpr int LAYER_BAND_ROWS = 64;
// Changed parts at most this many rows apart are repainted as one rectangle.
constexpr int MERGE_GAP_ROWS = 12;
// Rows above and below a part's band within which the paint's area still counts as reaching it.
constexpr int PART_SPARE_ROWS = 4;
// Pixels around a plot that its traces' strokes may reach: the widest pen's half width and its
// square caps' corners, with a pixel to spare.
constexpr int TRACE_MARGIN_PX = 4;

QFont make_font(const char* family, int points, QFont::Weight weight = QFont::Normal) {
  QFont font(QString::fromLatin1(family), points);
  if (weight != QFont::Normal) font.setWeight(weight);
  return font;
}

// Replaces the text with ASCII bytes, keeping the string's buffer.
void assign_ascii(QString& out, std::string_view ascii) {
  out.resize(0);
  out.append(QLatin1String(ascii.data(), static_cast<qsizetype>(ascii.size())));
}

void append_ascii(QString& out, const char* ascii) { out.append(QLatin1String(ascii)); }

QString text_or_dash(const std::string& text) {
  return text.empty() ? QStringLiteral("\u2014") : QString::fromStdString(text);
}

const QString& label_text(EventKind kind) {
  static const std::array<QString, 4> labels = [] {
    std::array<QString, 4> out;
    for (EventKind k : ALL_EVENT_KINDS) {
      const std::string_view label = event_label(k);
      out[static_cast<std::size_t>(k)] =
          QString::fromUtf8(label.data(), static_cast<qsizetype>(label.size()));
    }
    return out;
  }();
  return labels[static_cast<std::size_t>(kind)];
}

QColor event_color(EventKind kind) {
  switch (kind) {
    case EventKind::LIFT_OFF:
      return COLOR_SPEED;
    case EventKind::THROTTLE_ON:
      return COLOR_REF;
    case EventKind::BRAKE_ON:
      return COLOR_ACCENT;
    case EventKind::BRAKE_OFF:
      return COLOR_MUTED;
  }
  return COLOR_TEXT;
}

// A whole number for the feed, or "--" when it is not finite.
void format_whole(char* buf, std::size_t size, double value) {
  if (std::isfinite(value)) {
    std::snprintf(buf, size, "%.0f", value);
  } else {
    std::snprintf(buf, size, "--");
  }
}

// The speed scale comes from the live trace only; 300 km/h before there is any.
double speed_scale(const std::vector<double>& live_speed) {
  double top = -std::numeric_limits<double>::infinity();
  for (double v : live_speed) {
    if (std::isfinite(v)) top = std::max(top, v);
  }
  if (!std::isfinite(top)) return 300.0;
  return std::max(1.0, top);
}

// The colour of a corner's time: lost, gained, or even.
QColor corner_color(double time_delta_s) {
  if (!(std::abs(time_delta_s) >= 0.005)) return COLOR_MUTED;
  return time_delta_s > 0.0 ? COLOR_DELTA_NEG : COLOR_DELTA_POS;
}

// Equal, where NaN counts as a change so that such a value is always drawn afresh.
bool same(double a, double b) { return a == b; }

// Whether a paint of `area` reaches a part drawn in `band`, with rows to spare for glyphs that
// stand out of their line: everything outside the area is clipped away anyway.
bool area_reaches(const QRect& area, const QRect& band) {
  return area.intersects(band.adjusted(0, -PART_SPARE_ROWS, 0, PART_SPARE_ROWS));
}

// Draws `from` (in logical pixels) of `image` at `to`, in bands of rows few enough that Qt's
// raster engine does the work itself instead of handing it to its thread pool (waking the pool
// costs more than the drawing).
void draw_rows(QPainter& p, const QImage& image, const QRect& from, QPoint to) {
  const qreal ratio = image.devicePixelRatio();
  for (int y = 0; y < from.height(); y += LAYER_BAND_ROWS) {
    const int rows = std::min(LAYER_BAND_ROWS, from.height() - y);
    p.drawImage(
        QPoint(to.x(), to.y() + y), image,
        QRectF(from.x() * ratio, (from.y() + y) * ratio, from.width() * ratio, rows * ratio));
  }
}

// Copies `from` of `image` to `to`, replacing what is there.
void copy_rows(QPainter& p, const QImage& image, const QRect& from, QPoint to) {
  p.setCompositionMode(QPainter::CompositionMode_Source);
  draw_rows(p, image, from, to);
  p.setCompositionMode(QPainter::CompositionMode_SourceOver);
}

}  // namespace

// The full-width rows that a line of text in `font` with its baseline at `baseline` can touch.
QRect TelemetryCanvas::_text_band(const QFont& font, int baseline) const {
  const QFontMetrics metrics(font, this);
  const int top = baseline - metrics.ascent() - 2;
  return QRect(0, top, width(), metrics.ascent() + metrics.descent() + 4);
}

TelemetryCanvas::TelemetryCanvas(QWidget* parent) : QWidget(parent) {
  setAttribute(Qt::WA_TranslucentBackground);
  // Every paint copies the layer over its whole area (transparent corners included), so nothing
  // under the canvas need be painted first: the window then gets no paint event of its own, and
  // QMainWindow's opens a painter for its dock separators on each one.
  setAttribute(Qt::WA_OpaquePaintEvent);
  setMouseTracking(true);

  normal_fonts_ = {make_font("Segoe UI Semibold", 11), make_font("Segoe UI", 16, QFont::DemiBold),
                   make_font("Segoe UI", 10),          make_font("Segoe UI", 8),
                   make_font("Segoe UI Semibold", 13), make_font("Segoe UI Semibold", 14),
                   make_font("Segoe UI Semibold", 9),  make_font("Segoe UI", 8)};
  compact_fonts_ = {make_font("Segoe UI Semibold", 9),  make_font("Segoe UI", 12, QFont::DemiBold),
                    make_font("Segoe UI", 8),           make_font("Segoe UI", 7),
                    make_font("Segoe UI Semibold", 11), make_font("Segoe UI Semibold", 12),
                    make_font("Segoe UI Semibold", 8),  make_font("Segoe UI", 7)};
  waiting_font_ = make_font("Segoe UI", 10);
  feed_header_font_ = make_font("Segoe UI", 8);
  feed_line_font_ = make_font("Segoe UI", 9);

  for (TextLine& line : slots_) line.text.setTextFormat(Qt::PlainText);
  status_text_ = QString::fromUtf8(CANVAS_WAITING_STATUS.data(),
                                   static_cast<qsizetype>(CANVAS_WAITING_STATUS.size()));
  delta_text_ = QString::fromStdString(_format_delta(std::nullopt));
  scratch_text_.reserve(64);
  trace_scratch_.points.reserve(512);
  trace_scratch_.path.reserve(512);
  trace_scratch_.keep.reserve(512);
  trace_scratch_.ranges.reserve(64);
}

const LiveView TelemetryCanvas::WAITING_VIEW = [] {
  LiveView view;
  view.status = CANVAS_WAITING_STATUS;
  return view;
}();

std::optional<TelemetryFrame> TelemetryCanvas::frame() const {
  if (!view_) return std::nullopt;
  return view_->frame;
}

namespace {

// What each part of the picture shows of a view. Compared with ==, where NaN never equals itself,
// so a part showing one is always drawn afresh.
auto names_of(const LiveView& v) { return std::tie(v.frame.track, v.frame.car); }
auto values_of(const LiveView& v) {
  return std::tie(v.frame.speed_kmh, v.frame.current_time_s, v.frame.best_lap_time_s, v.frame.gear,
                  v.reference_lap_time);
}
auto traces_of(const LiveView& v) { return std::tie(v.live, v.reference); }
auto coach_of(const LiveView& v) { return std::tie(v.brake_countdown_m, v.brake_mark); }

}  // namespace

TelemetryCanvas::PartSet TelemetryCanvas::_changed_parts(const LiveView& view) const {
  PartSet changed;
  if (!view_) {
    changed.fill(true);
    return changed;
  }
  const LiveView& shown = *view_;
  changed[PART_NAMES] = names_of(shown) != names_of(view);
  changed[PART_VALUES] = values_of(shown) != values_of(view);
  changed[PART_DELTA] = shown.delta_s != view.delta_s;
  changed[PART_GRAPHS] = traces_of(shown) != traces_of(view);
  changed[PART_FEED] = shown.events != view.events;
  changed[PART_STATUS] = shown.status != view.status;
  changed[PART_COACH] = coach_of(shown) != coach_of(view);
  changed[PART_CORNERS] = shown.corner_lines != view.corner_lines;
  return changed;
}

void TelemetryCanvas::set_data(const LiveView& view) {
  const PartSet changed = _changed_parts(view);
  _request_repaints(changed);
  if (view_) {
    *view_ = view;  // copy-assignment keeps the vectors' and strings' buffers
  } else {
    view_.emplace(view);
  }
  if (changed[PART_NAMES]) {
    subtitle_text_ = text_or_dash(view.frame.track) + QStringLiteral("  \u00b7  ") +
                     text_or_dash(view.frame.car);
  }
  if (changed[PART_DELTA]) delta_text_ = QString::fromStdString(_format_delta(view.delta_s));
  if (changed[PART_STATUS]) {
    status_text_ =
        QString::fromUtf8(view.status.data(), static_cast<qsizetype>(view.status.size()));
  }
  if (changed[PART_COACH]) {
    if (view.brake_countdown_m) {
      coach_text_ = QStringLiteral("REF. FREIA EM %1 m").arg(*view.brake_countdown_m);
    } else if (view.brake_mark) {
      coach_text_ = QStringLiteral("REF. FREIA AQUI");
    } else {
      coach_text_.clear();
    }
  }
  if (changed[PART_CORNERS]) {
    const std::vector<CornerLine>& lines = view.corner_lines;
    for (std::size_t i = 0; i < corner_texts_.size(); ++i) {
      corner_texts_[i] = i < lines.size()
                             ? QString::fromStdString(corner_line_text(lines[lines.size() - 1 - i]))
                             : QString();
    }
  }
  // The parts asked for above are painted now, with the new state in place.
  if (changed_count_ == 1) {
    repaint(changed_[0]);
  } else if (changed_count_ > 1) {
    QRegion region;
    for (std::size_t i = 0; i < changed_count_; ++i) region += changed_[i];
    repaint(region);
  }
  changed_count_ = 0;
}

void TelemetryCanvas::_request_repaints(const PartSet& changed) {
  changed_count_ = 0;  // nothing left from a call that failed before its paint
  if (!view_) {
    update();  // the first view replaces the waiting picture whole
    return;
  }
  const Bands& bands = _bands();
  std::array<QRect, AREA_COUNT> parts;
  std::size_t count = 0;
  auto ask = [&parts, &count](const QRect& part) { parts[count++] = part; };
  if (changed[PART_NAMES]) ask(bands.subtitle);
  if (changed[PART_VALUES]) ask(bands.values);
  if (changed[PART_DELTA]) {
    ask(bands.badge);
    ask(bands.arrow);
  }
  if (changed[PART_GRAPHS]) ask(bands.graphs);
  if (changed[PART_FEED] && !bands.feed.isEmpty()) ask(bands.feed);
  if (changed[PART_STATUS]) ask(bands.status);
  if (changed[PART_COACH]) ask(bands.coach);
  if (changed[PART_CORNERS] && !bands.corners.isEmpty()) ask(bands.corners);

  // Parts a few rows apart are asked for as one rectangle: Qt's bookkeeping of the area to repaint
  // (a region union and its allocations for each rectangle) costs more than those rows.
  std::sort(parts.begin(), parts.begin() + static_cast<std::ptrdiff_t>(count),
            [](const QRect& a, const QRect& b) { return a.top() < b.top(); });
  QRect merged;
  auto ask_for = [this](const QRect& part) {
    if (paint_at_once_) {
      changed_[changed_count_++] = part;
    } else {
      update(part);
    }
  };
  for (std::size_t i = 0; i < count; ++i) {
    if (!merged.isNull() && parts[i].top() > merged.bottom() + MERGE_GAP_ROWS) {
      ask_for(merged);
      merged = QRect();
    }
    merged = merged.isNull() ? parts[i] : merged.united(parts[i]);
  }
  if (!merged.isNull()) ask_for(merged);
}

const TelemetryCanvas::Bands& TelemetryCanvas::_bands() {
  // Font metrics cost more than the rest of a tick, so the areas are found once per size.
  if (bands_.size == size()) return bands_;
  const CanvasLayout l = canvas_layout(width(), height());
  const Fonts& fonts = l.compact ? compact_fonts_ : normal_fonts_;
  bands_.size = size();
  bands_.subtitle = _text_band(fonts.subtitle, l.subtitle_y);
  bands_.values = _text_band(fonts.stat_value, l.value_y);
  bands_.badge = QRect(l.badge_x - 2, l.badge_y - 2, l.badge_w + 4, l.badge_h + 4);
  bands_.arrow = QRect(l.cx - 9, l.arrow_y - 2, 18, 14);
  bands_.graphs = QRect(0, l.graph_top - 2, width(), l.graph_y(3) - l.gap - l.graph_top + 4);
  // The feed's header is part of the layer: only its lines change.
  bands_.feed = QRect();
  for (int i = 0; i < FEED_LINES; ++i) {
    QRect& line = bands_.feed_lines[static_cast<std::size_t>(i)];
    line = l.show_events ? _text_band(feed_line_font_, l.feed_top + 16 * (i + 1)) : QRect();
    bands_.feed |= line;
  }
  bands_.status = _text_band(fonts.status, l.status_y);
  // The mark's box reaches two rows past the title row's text.
  bands_.coach = _text_band(fonts.graph_title, l.graph_y(1) + 14).adjusted(0, -2, 0, 2);
  bands_.corners_header = l.show_events ? _text_band(feed_header_font_, l.feed_top) : QRect();
  bands_.corners = bands_.feed | bands_.corners_header;
  return bands_;
}

void TelemetryCanvas::paintEvent(QPaintEvent* event) {
  const ScopedProbe probe(paint_times_);
  _paint(event->rect());
}

void TelemetryCanvas::_paint(const QRect& asked) {
  const int w = width();
  const int h = height();
  const CanvasLayout l = canvas_layout(w, h);
  const Fonts& fonts = l.compact ? compact_fonts_ : normal_fonts_;
  const QImage& layer = _layer(l, fonts);

  QPainter p(this);
  // Only the asked-for area is copied; what lies outside it is clipped away anyway. The area
  // starts transparent (the backing store of a translucent window is cleared before a paint), so
  // the layer is copied rather than blended, and in bands of rows few enough that Qt's raster
  // engine does not hand the copy to its thread pool (waking the pool costs more than the copy).
  const QRect area = asked & rect();
  copy_rows(p, layer, area, area.topLeft());
  p.setRenderHint(QPainter::Antialiasing);

  if (!view_) {
    p.setPen(COLOR_MUTED);
    _draw_line(p, waiting_font_, l.pad, WAITING_TEXT_Y, WAITING, status_text_, w - 2 * l.pad);
    _paint_resize_grip(p, w, h);
    return;
  }

  // A part is drawn only when the area reaches it (with rows to spare for glyphs that stand out
  // of their line): everything outside the area is clipped away anyway.
  const Bands& bands = _bands();
  auto reaches = [&area](const QRect& band) { return area_reaches(area, band); };
  if (reaches(bands.values)) _paint_stats(p, l, fonts);  // their labels are in the layer
  if (reaches(bands.badge)) _paint_badge(p, l, fonts);
  // The arrow is copied over what lies under it: before the traces, which never reach it.
  if (reaches(bands.arrow)) _paint_cursor_arrow(p, l.cx, l.arrow_y, view_->delta_s);

  const ChannelWindow& live = view_->live;
  const ChannelWindow& ref = view_->reference;
  const Channel channels[3] = {
      {live.throttle, ref.throttle, COLOR_LIVE, 1.0},
      {live.brake, ref.brake, COLOR_ACCENT, 1.0},
      {live.speed, ref.speed, COLOR_SPEED, speed_scale(live.speed)},
  };
  for (int i = 0; i < 3; ++i) {
    const QRect panel(l.pad, l.graph_y(i), w - 2 * l.pad, l.graph_height);
    if (!area.intersects(panel)) continue;
    _paint_traces(p, panel, channels[i], l.compact);
  }
  if (reaches(bands.coach) && !coach_text_.isEmpty()) _paint_coach(p, l, fonts);
  if (l.show_events && reaches(bands.feed)) _paint_feed(p, l, area);
  if (l.show_events && reaches(bands.corners) && !view_->corner_lines.empty()) {
    _paint_corners(p, l, area);
  }

  if (reaches(bands.status)) {
    p.setPen(COLOR_MUTED);
    _draw_line(p, fonts.status, l.pad, l.status_y, STATUS, status_text_, w - 2 * l.pad);
  }
  if (reaches(QRect(w - 16, h - 16, 16, 16))) _paint_resize_grip(p, w, h);
}

const QImage& TelemetryCanvas::_layer(const CanvasLayout& l, const Fonts& fonts) {
  const qreal ratio = devicePixelRatioF();
  const QSize pixels = size() * ratio;
  if (layer_.size() != pixels || layer_.devicePixelRatio() != ratio ||
      layer_has_frame_ != view_.has_value() || (view_ && layer_subtitle_ != subtitle_text_)) {
    layer_ = QImage(pixels, QImage::Format_ARGB32_Premultiplied);
    layer_.setDevicePixelRatio(ratio);
    // Point sizes become pixels by the device's dots per inch: the layer's are the widget's, so
    // its texts come out as they would on the widget.
    layer_.setDotsPerMeterX(qRound(logicalDpiX() / 0.0254));
    layer_.setDotsPerMeterY(qRound(logicalDpiY() / 0.0254));
    layer_.fill(Qt::transparent);
    layer_has_frame_ = view_.has_value();
    layer_subtitle_ = view_ ? subtitle_text_ : QString();
    patches_.clear();
    QPainter p(&layer_);
    p.setRenderHint(QPainter::Antialiasing);
    _paint_static(p, l, fonts);
  }
  return layer_;
}

void TelemetryCanvas::_paint_static(QPainter& p, const CanvasLayout& l, const Fonts& fonts) {
  _paint_header(p, l, fonts);
  if (!view_) return;  // the waiting picture: no session, stats, panels or feed
  p.setPen(COLOR_MUTED);
  _draw_line(p, fonts.subtitle, l.pad, l.subtitle_y, SUBTITLE, subtitle_text_);
  static const std::array<QString, 4> labels = {QStringLiteral("VEL"), QStringLiteral("VOLTA"),
                                                QStringLiteral("BEST"), QStringLiteral("MARCHA")};
  p.setPen(COLOR_MUTED);
  for (int i = 0; i < 4; ++i) {
    _draw_line(p, fonts.stat_label, l.pad + i * l.step, l.stats_y, LABEL0 + i,
               labels[static_cast<std::size_t>(i)]);
  }
  static const std::array<QString, 3> titles = {QStringLiteral("Throttle"), QStringLiteral("Brake"),
                                                QStringLiteral("Speed")};
  for (int i = 0; i < 3; ++i) {
    const QRect panel(l.pad, l.graph_y(i), width() - 2 * l.pad, l.graph_height);
    _paint_panel(p, panel, titles[static_cast<std::size_t>(i)], l.compact, PANEL0 + i);
  }
  if (l.show_events) {
    p.setPen(COLOR_MUTED);
    _draw_line(p, feed_header_font_, l.pad, l.feed_top, FEED_HEADER, QStringLiteral("EVENTOS"));
  }
}

GlyphFont* TelemetryCanvas::_glyph_font(QPainter& p, const QFont& font) {
  if (p.deviceTransform().type() > QTransform::TxTranslate) return nullptr;
  const int dpi = p.device()->logicalDpiY();
  for (GlyphFontEntry& entry : glyph_fonts_) {
    if (entry.font == &font && entry.dpi == dpi) return entry.glyphs.get();
  }
  p.setFont(font);
  glyph_fonts_.push_back({&font, dpi, std::make_unique<GlyphFont>(p.font())});
  return glyph_fonts_.back().glyphs.get();
}

void TelemetryCanvas::_draw_line(QPainter& p, const QFont& font, int x, int baseline, int slot,
                                 const QString& text, qreal max_width) {
  TextLine& line = slots_[static_cast<std::size_t>(slot)];
  // A line is placed by its top-left corner; the baseline lies one ascent below it. The ascent is
  // measured again only for another font (our fonts are long-lived objects).
  if (!line.font.isCopyOf(font)) {
    p.setFont(font);
    line.font = font;
    line.ascent = QFontMetricsF(p.font()).ascent();
  }
  const QPointF top_left(x, baseline - line.ascent);
  // A glyph run carries its font: the painter's is only needed for Qt's own layout.
  GlyphFont* glyphs = _glyph_font(p, font);
  if (glyphs) {
    qreal advance = 0.0;
    if (glyphs->lay_out(text, glyph_run_, advance) && (max_width <= 0.0 || advance <= max_width)) {
      if (slot == STATUS) shown_status_ = text;
      p.drawGlyphRun(top_left, glyph_run_);
      return;
    }
  }
  Fitted& cache =
      slot >= CORNER0 ? corner_fitted_[static_cast<std::size_t>(slot - CORNER0)] : fitted_;
  const QString& shown = max_width > 0.0 ? _fitted(p, font, glyphs, text, max_width, cache) : text;
  if (slot == STATUS) shown_status_ = shown;
  if (&shown != &text && glyphs) {
    qreal advance = 0.0;
    if (glyphs->lay_out(shown, glyph_run_, advance)) {
      p.drawGlyphRun(top_left, glyph_run_);
      return;
    }
  }
  p.setFont(font);
  if (line.text.text() != shown) line.text.setText(shown);
  p.drawStaticText(top_left, line.text);
}

const QString& TelemetryCanvas::_fitted(QPainter& p, const QFont& font, GlyphFont* glyphs,
                                        const QString& text, qreal max_width, Fitted& cache) {
  if (cache.max_width == max_width && cache.text == text && cache.font.isCopyOf(font)) {
    return cache.shown;
  }
  p.setFont(font);
  const QFontMetricsF metrics(p.font());
  const TextAdvance advance = [&](const QString& candidate) {
    qreal glyph_advance = 0.0;
    if (glyphs && glyphs->lay_out(candidate, glyph_run_, glyph_advance)) return glyph_advance;
    return metrics.horizontalAdvance(candidate);
  };
  cache.text = text;
  cache.max_width = max_width;
  cache.font = font;
  cache.shown = elide_at_word(text, max_width, advance);
  // A text that fits is drawn from the caller's own string, as it always was.
  return cache.shown == text ? text : cache.shown;
}

// ---- header, stats and badge --------------------------------------------------------------------

void TelemetryCanvas::_paint_header(QPainter& p, const CanvasLayout& l, const Fonts& fonts) {
  p.setPen(Qt::NoPen);
  p.setBrush(COLOR_BG);
  p.drawRoundedRect(QRect(0, 0, width(), height()), 16, 16);

  p.setPen(COLOR_ACCENT);
  _draw_line(p, fonts.banner, l.pad, l.banner_y, BANNER, QStringLiteral("PISTARO"));

  p.setPen(COLOR_TEXT);
  _draw_line(
      p, fonts.title, l.pad, l.title_y, TITLE,
      l.compact ? QStringLiteral("Telemetry") : QStringLiteral("Real-Time Telemetry Comparison"));
}

void TelemetryCanvas::_paint_stats(QPainter& p, const CanvasLayout& l, const Fonts& fonts) {
  const TelemetryFrame& f = view_->frame;
  const double reference_lap_time = view_->reference_lap_time;
  const double values[4] = {f.speed_kmh, f.current_time_s,
                            reference_lap_time > 0.0 ? reference_lap_time : f.best_lap_time_s,
                            static_cast<double>(f.gear)};
  p.setPen(COLOR_TEXT);
  for (int i = 0; i < 4; ++i) {
    // A value is formatted again only when it has changed: the best lap and the gear seldom do.
    StatText& stat = stat_texts_[static_cast<std::size_t>(i)];
    const double value = values[i];
    if (!stat.made || !same(stat.value, value)) {
      char buf[64];
      std::string time_text;
      std::string_view text;
      switch (i) {
        case 0:
          if (std::isfinite(value)) {
            std::snprintf(buf, sizeof buf, "%5.1f", value);
            text = buf;
          } else {
            text = " --.-";
          }
          break;
        case 1:
        case 2:
          time_text = _format_lap_time(value);
          text = time_text;
          break;
        default:
          if (f.gear > 0) {
            std::snprintf(buf, sizeof buf, "%lld", static_cast<long long>(f.gear));
            text = buf;
          } else {
            text = "N";
          }
          break;
      }
      assign_ascii(stat.text, text);
      stat.value = value;
      stat.made = true;
    }
    _draw_line(p, fonts.stat_value, l.pad + i * l.step, l.value_y, VALUE0 + i, stat.text);
  }
}

template <typename Draw>
const QImage& TelemetryCanvas::_patch(PatchKind kind, const QColor& color, const QRect& area,
                                      Draw draw) {
  for (const Patch& patch : patches_) {
    if (patch.kind == kind && patch.color == color.rgba()) return patch.image;
  }
  // The static layer under the area with the part drawn over it, as a paint would draw it there.
  const qreal ratio = layer_.devicePixelRatio();
  QImage image = layer_.copy(QRect(area.topLeft() * ratio, area.size() * ratio));
  image.setDevicePixelRatio(ratio);
  {
    QPainter p(&image);
    p.setRenderHint(QPainter::Antialiasing);
    p.translate(-area.topLeft());
    draw(p);
  }
  patches_.push_back({kind, color.rgba(), std::move(image)});
  return patches_.back().image;
}

void TelemetryCanvas::_paint_badge(QPainter& p, const CanvasLayout& l, const Fonts& fonts) {
  const QColor badge = delta_color(view_->delta_s);
  const QRect badge_rect(l.badge_x, l.badge_y, l.badge_w, l.badge_h);
  // The box looks the same for every delta of one sign: drawn once per colour, then copied.
  const QRect area = badge_rect.adjusted(-2, -2, 2, 2);
  const QImage& box = _patch(PatchKind::BADGE, badge, area, [&](QPainter& q) {
    QColor fill = badge;
    fill.setAlpha(BADGE_FILL_ALPHA);
    q.setBrush(fill);
    q.setPen(QPen(badge, 1.4));
    q.drawRoundedRect(badge_rect, 10, 10);
  });
  copy_rows(p, box, QRect(QPoint(0, 0), area.size()), area.topLeft());
  p.setPen(badge);
  if (GlyphFont* glyphs = _glyph_font(p, fonts.badge)) {
    qreal advance = 0.0;
    if (glyphs->lay_out(delta_text_, glyph_run_, advance)) {
      if (const std::optional<QPointF> at =
              glyphs->centred_origin(badge_rect, delta_text_, advance)) {
        p.drawGlyphRun(*at, glyph_run_);
        return;
      }
    }
  }
  p.setFont(fonts.badge);
  p.drawText(badge_rect, Qt::AlignCenter, delta_text_);
}

// ---- graphs ------------------------------------------------------------------------------------

void TelemetryCanvas::_paint_panel(QPainter& p, const QRect& panel, const QString& title,
                                   bool compact, int title_slot) {
  p.setPen(Qt::NoPen);
  p.setBrush(COLOR_PANEL);
  p.drawRoundedRect(panel, 10, 10);

  p.setPen(COLOR_MUTED);
  _draw_line(p, compact ? compact_fonts_.graph_title : normal_fonts_.graph_title, panel.x() + 10,
             panel.y() + 14, title_slot, title);

  const PlotRect r = plot_rect(panel.x(), panel.y(), panel.width(), panel.height());
  if (r.h < 8 || r.w < 8) return;

  // Grid lines: each is the area a 1 px square-capped pen covers along (plot_x, gy) to
  // (plot_x + plot_w, gy), filled as a rectangle, which costs one span a row instead of a blend
  // a pixel.
  for (double f : {0.25, 0.5, 0.75}) {
    const int gy = r.y + static_cast<int>(r.h * (1.0 - f));
    p.fillRect(QRectF(r.x - 0.5, gy - 0.5, r.w + 1.0, 1.0), COLOR_GRID);
  }
  const int mid = r.x + r.w / 2;
  p.setPen(QPen(COLOR_CENTER_LINE, 1, Qt::DashLine));
  p.drawLine(QPoint(mid, r.y), QPoint(mid, r.y + r.h));
}

void TelemetryCanvas::_paint_traces(QPainter& p, const QRect& panel, const Channel& channel,
                                    bool compact) {
  const PlotRect r = plot_rect(panel.x(), panel.y(), panel.width(), panel.height());
  if (r.h < 8 || r.w < 8) return;
  const std::vector<double>& live_x = view_->live.distance;
  const std::vector<double>& ref_x = view_->reference.distance;
  if (live_x.empty() && ref_x.empty()) return;
  const std::optional<DistanceRange> range =
      distance_range(view_->live.center_m, LIVE_HALF_WINDOW_M, ref_x, live_x);
  if (!range) return;

  // Both traces are stroked into one picture of the plot and its margins, which is then laid
  // over the graph.
  const QRect area(r.x - TRACE_MARGIN_PX, r.y - TRACE_MARGIN_PX, r.w + 2 * TRACE_MARGIN_PX,
                   r.h + 2 * TRACE_MARGIN_PX);
  trace_raster_.begin(area, devicePixelRatioF());
  _paint_trace(ref_x, channel.ref_values, *range, channel.y_max, r, COLOR_REF, compact ? 1.8 : 2.0);
  _paint_trace(live_x, channel.live_values, *range, channel.y_max, r, channel.live_color,
               compact ? 2.0 : 2.2);
  const QImage& picture = trace_raster_.image();
  const qreal ratio = picture.devicePixelRatio();
  for (const QRect& part : trace_raster_.drawn_parts()) {
    p.drawImage(QPointF(area.topLeft()) + QPointF(part.topLeft()) / ratio, picture, part);
  }
}

void TelemetryCanvas::_paint_trace(const std::vector<double>& xs, const std::vector<double>& values,
                                   const DistanceRange& range, double y_max, const PlotRect& plot,
                                   const QColor& color, double width) {
  const std::span<const QPointF> line =
      trace_polyline(xs, values, range, y_max, plot, trace_scratch_);
  // One polyline through the kept points, stroked as a single line: the segments meet in bevel
  // joins instead of each ending in its own square cap.
  if (line.size() >= 2) trace_raster_.stroke(line, width, color);
}

void TelemetryCanvas::_paint_cursor_arrow(QPainter& p, int cx, int y, std::optional<double> delta) {
  // Like the badge's box, the arrow is drawn once per colour over the layer, then copied.
  const QColor color = delta_color(delta);
  const QRect area = _bands().arrow;
  const QImage& arrow = _patch(PatchKind::ARROW, color, area, [&](QPainter& q) {
    q.setPen(Qt::NoPen);
    q.setBrush(color);
    const QPoint triangle[3] = {QPoint(cx - 7, y), QPoint(cx + 7, y), QPoint(cx, y + 10)};
    q.drawPolygon(triangle, 3);
  });
  copy_rows(p, arrow, QRect(QPoint(0, 0), area.size()), area.topLeft());
}

// ---- feed and grip -----------------------------------------------------------------------------

void TelemetryCanvas::_paint_feed(QPainter& p, const CanvasLayout& l, const QRect& area) {
  // Each line is drawn only when the area reaches it: the graphs above are repainted on every
  // tick, and their area ends just above the feed.
  const std::array<QRect, FEED_LINES>& lines = _bands().feed_lines;
  const std::vector<PilotEvent>& events = view_->events;
  int y = l.feed_top + 16;
  if (events.empty()) {
    if (!area_reaches(area, lines[0])) return;
    p.setPen(COLOR_MUTED);
    _draw_line(p, feed_line_font_, l.pad, y, FEED_EMPTY,
               QStringLiteral("Aguardando lift-off / freada / acelera\u00e7\u00e3o..."));
    return;
  }
  const int count = std::min<int>(FEED_LINES, static_cast<int>(events.size()));
  char distance[48];
  char speed[48];
  for (int i = 0; i < count; ++i, y += 16) {
    if (!area_reaches(area, lines[static_cast<std::size_t>(i)])) continue;
    const PilotEvent& e = events[events.size() - 1 - static_cast<std::size_t>(i)];
    format_whole(distance, sizeof distance, e.distance_m);
    format_whole(speed, sizeof speed, e.speed_kmh);
    scratch_text_.resize(0);
    scratch_text_.append(label_text(e.kind));
    append_ascii(scratch_text_, "  ");
    append_ascii(scratch_text_, distance);
    append_ascii(scratch_text_, "m  ");
    append_ascii(scratch_text_, speed);
    append_ascii(scratch_text_, "km/h");
    p.setPen(event_color(e.kind));
    _draw_line(p, feed_line_font_, l.pad, y, FEED0 + i, scratch_text_);
  }
}

qreal TelemetryCanvas::_advance(QPainter& p, const QFont& font, const QString& text) {
  qreal advance = 0.0;
  if (GlyphFont* glyphs = _glyph_font(p, font)) {
    if (glyphs->lay_out(text, glyph_run_, advance)) return advance;
  }
  p.setFont(font);
  return QFontMetricsF(p.font()).horizontalAdvance(text);
}

void TelemetryCanvas::_paint_coach(QPainter& p, const CanvasLayout& l, const Fonts& fonts) {
  const QFont& font = fonts.graph_title;
  const int baseline = l.graph_y(1) + 14;
  const qreal advance = _advance(p, font, coach_text_);
  const int x = width() - l.pad - 10 - static_cast<int>(std::ceil(advance));
  if (view_->brake_mark) {
    // The mark stands out as the delta badge does: a box in the brake's colour.
    const QFontMetrics metrics(font, this);
    const QRect box(x - 6, baseline - metrics.ascent() - 2,
                    static_cast<int>(std::ceil(advance)) + 12,
                    metrics.ascent() + metrics.descent() + 4);
    QColor fill = COLOR_ACCENT;
    fill.setAlpha(BADGE_FILL_ALPHA);
    p.setBrush(fill);
    p.setPen(QPen(COLOR_ACCENT, 1.2));
    p.drawRoundedRect(box, 6, 6);
  }
  p.setPen(COLOR_ACCENT);
  _draw_line(p, font, x, baseline, COACH, coach_text_);
}

void TelemetryCanvas::_paint_corners(QPainter& p, const CanvasLayout& l, const QRect& area) {
  const std::array<QRect, FEED_LINES>& lines = _bands().feed_lines;
  const std::vector<CornerLine>& corners = view_->corner_lines;
  const int x = l.cx;
  const qreal max_width = width() - l.pad - x;
  if (area_reaches(area, _bands().corners_header)) {
    p.setPen(COLOR_MUTED);
    _draw_line(p, feed_header_font_, x, l.feed_top, CORNERS_HEADER, QStringLiteral("CURVAS"));
  }
  const int count = std::min<int>(FEED_LINES, static_cast<int>(corners.size()));
  int y = l.feed_top + 16;
  for (int i = 0; i < count; ++i, y += 16) {
    const auto k = static_cast<std::size_t>(i);
    if (!area_reaches(area, lines[k])) continue;
    p.setPen(corner_color(corners[corners.size() - 1 - k].time_delta_s));
    _draw_line(p, feed_line_font_, x, y, CORNER0 + i, corner_texts_[k], max_width);
  }
}

void TelemetryCanvas::_paint_resize_grip(QPainter& p, int w, int h) {
  p.setPen(QPen(COLOR_GRIP, 1.5));
  for (int o : {6, 10, 14}) p.drawLine(QPoint(w - 6, h - o), QPoint(w - o, h - 6));
}

}  // namespace pistaro
