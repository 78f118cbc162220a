#include "overlay/telemetry_canvas.h"

#include <algorithm>
#include <array>
#include <cmath>
#include <cstdio>
#include <limits>

#include <QFontMetrics>
#include <QFontMetricsF>
#include <QPainter>
#include <QPen>

#include "overlay/canvas_layout.h"
#include "overlay/colors.h"
#include "overlay/formatting.h"

namespace pistaro {

namespace {

constexpr int FEED_LINES = 4;
constexpr double TRACE_TOLERANCE_PX = 0.25;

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

// Equal, where NaN counts as a change so that such a state is always drawn afresh.
bool same(double a, double b) { return a == b; }
bool same(std::optional<double> a, std::optional<double> b) {
  return a.has_value() == b.has_value() && (!a || *a == *b);
}

}  // namespace

// The full-width rows that a line of text in `font` with its baseline at `baseline` can touch.
QRect TelemetryCanvas::text_band(const QFont& font, int baseline) const {
  const QFontMetrics metrics(font, this);
  const int top = baseline - metrics.ascent() - 2;
  return QRect(0, top, width(), metrics.ascent() + metrics.descent() + 4);
}

TelemetryCanvas::TelemetryCanvas(QWidget* parent) : QWidget(parent) {
  setAttribute(Qt::WA_TranslucentBackground);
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

  for (QStaticText& line : slots_) line.setTextFormat(Qt::PlainText);
  for (QStaticText& line : slots_) line.setTextFormat(Qt::PlainText);
  status_text_ = QString::fromUtf8(status_.data(), static_cast<qsizetype>(status_.size()));
  scratch_text_.reserve(64);
  points_.reserve(512);
  path_.reserve(512);
  keep_.reserve(512);
  ranges_.reserve(64);
}

void TelemetryCanvas::set_data(const TelemetryFrame& frame, const LiveWindow& live,
                               const ChannelWindow& ref, std::optional<double> delta_s,
                               const std::deque<PilotEvent>& events, double reference_lap_time,
                               std::string_view status) {
  const bool events_changed =
      !std::equal(events.begin(), events.end(), events_.begin(), events_.end());
  events_.assign(events.begin(), events.end());
  store_common(frame, live, ref, delta_s, reference_lap_time, status, events_changed);
}

void TelemetryCanvas::set_data(const TelemetryFrame& frame, const LiveWindow& live,
                               const ChannelWindow& ref, std::optional<double> delta_s,
                               std::span<const PilotEvent> events, double reference_lap_time,
                               std::string_view status) {
  const bool events_changed =
      !std::equal(events.begin(), events.end(), events_.begin(), events_.end());
  events_.assign(events.begin(), events.end());
  store_common(frame, live, ref, delta_s, reference_lap_time, status, events_changed);
}

void TelemetryCanvas::store_common(const TelemetryFrame& frame, const LiveWindow& live,
                                   const ChannelWindow& ref, std::optional<double> delta_s,
                                   double reference_lap_time, std::string_view status,
                                   bool events_changed) {
  // A state equal to the one on screen needs no new picture (a source without the game gives the
  // same frame on every tick). NaN never compares equal, so such a state always repaints.
  // Each part of the picture is repainted only when something it shows has changed.
  const bool first = !frame_;
  const bool subtitle_changed = first || frame_->track != frame.track || frame_->car != frame.car;
  const bool values_changed = first || !same(frame_->speed_kmh, frame.speed_kmh) ||
                              !same(frame_->current_time_s, frame.current_time_s) ||
                              !same(frame_->best_lap_time_s, frame.best_lap_time_s) ||
                              frame_->gear != frame.gear ||
                              !same(reference_lap_time_, reference_lap_time);
  const bool delta_changed = !same(delta_s_, delta_s);
  const bool traces_changed =
      live_x_ != live.distance || live_throttle_ != live.throttle || live_brake_ != live.brake ||
      live_speed_ != live.speed || !same(center_m_, live.center_m) || ref_x_ != ref.distance ||
      ref_throttle_ != ref.throttle || ref_brake_ != ref.brake || ref_speed_ != ref.speed;
  const bool status_changed = status_ != status;
  if (first) {
    update();
  } else {
    const CanvasLayout l = canvas_layout(width(), height());
    const bool compact = l.compact;
    const Fonts& fonts = compact ? compact_fonts_ : normal_fonts_;
    if (subtitle_changed) update(text_band(fonts.subtitle, l.subtitle_y));
    if (values_changed) update(text_band(fonts.stat_value, l.value_y));
    if (delta_changed) {
      update(QRect(l.badge_x - 2, l.badge_y - 2, l.badge_w + 4, l.badge_h + 4));
      update(QRect(l.cx - 9, l.arrow_y - 2, 18, 14));
    }
    if (traces_changed) {
      update(QRect(0, l.graph_top - 2, width(), l.graph_y(3) - l.gap - l.graph_top + 4));
    }
    if (events_changed && l.show_events) {
      const QRect header = text_band(feed_header_font_, l.feed_top);
      const QRect last = text_band(feed_line_font_, l.feed_top + 16 * FEED_LINES);
      update(header.united(last));
    }
    if (status_changed) update(text_band(fonts.status, l.status_y));
  }
  if (frame_) {
    *frame_ = frame;  // copy-assignment keeps the strings' buffers
  } else {
    frame_.emplace(frame);
  }
  if (subtitle_changed) {
    subtitle_text_ =
        text_or_dash(frame.track) + QStringLiteral("  \u00b7  ") + text_or_dash(frame.car);
  }

  live_x_.assign(live.distance.begin(), live.distance.end());
  live_throttle_.assign(live.throttle.begin(), live.throttle.end());
  live_brake_.assign(live.brake.begin(), live.brake.end());
  live_speed_.assign(live.speed.begin(), live.speed.end());
  center_m_ = live.center_m;
  ref_x_.assign(ref.distance.begin(), ref.distance.end());
  ref_throttle_.assign(ref.throttle.begin(), ref.throttle.end());
  ref_brake_.assign(ref.brake.begin(), ref.brake.end());
  ref_speed_.assign(ref.speed.begin(), ref.speed.end());
  delta_s_ = delta_s;
  reference_lap_time_ = reference_lap_time;
  if (status != status_) {
    status_.assign(status);
    status_text_ = QString::fromUtf8(status.data(), static_cast<qsizetype>(status.size()));
  }
}

void TelemetryCanvas::paintEvent(QPaintEvent*) {
  QPainter p(this);
  p.setRenderHint(QPainter::Antialiasing);
  const int w = width();
  const int h = height();
  const CanvasLayout l = canvas_layout(w, h);
  const Fonts& fonts = l.compact ? compact_fonts_ : normal_fonts_;

  p.setPen(Qt::NoPen);
  p.setBrush(COLOR_BG);
  p.drawRoundedRect(QRect(0, 0, w, h), 16, 16);

  p.setPen(COLOR_ACCENT);
  p.setFont(fonts.banner);
  draw_line(p, l.pad, l.banner_y, BANNER, QStringLiteral("PISTARO"));

  p.setPen(COLOR_TEXT);
  p.setFont(fonts.title);
  draw_line(
      p, l.pad, l.title_y, TITLE,
      l.compact ? QStringLiteral("Telemetry") : QStringLiteral("Real-Time Telemetry Comparison"));

  if (!frame_) {
    p.setPen(COLOR_MUTED);
    p.setFont(waiting_font_);
    draw_line(p, l.pad, WAITING_TEXT_Y, WAITING, status_text_);
    _paint_resize_grip(p, w, h);
    return;
  }

  p.setPen(COLOR_MUTED);
  p.setFont(fonts.subtitle);
  draw_line(p, l.pad, l.subtitle_y, SUBTITLE, subtitle_text_);

  _paint_stats(p, l.pad, l.stats_y, l.value_y, l.step, fonts);

  const QColor badge = delta_color(delta_s_);
  QColor fill = badge;
  fill.setAlpha(BADGE_FILL_ALPHA);
  const QRect badge_rect(l.badge_x, l.badge_y, l.badge_w, l.badge_h);
  p.setBrush(fill);
  p.setPen(QPen(badge, 1.4));
  p.drawRoundedRect(badge_rect, 10, 10);
  p.setFont(fonts.badge);
  p.setPen(badge);
  const std::string delta_text = _format_delta(delta_s_);  // short: no heap
  scratch_text_.resize(0);
  scratch_text_.append(QChar(0x0394));
  append_ascii(scratch_text_, delta_text.c_str() + 2);  // after the two bytes of "Δ"
  p.drawText(badge_rect, Qt::AlignCenter, scratch_text_);

  const int graph_w = w - 2 * l.pad;
  _paint_channel(p, l.pad, l.graph_y(0), graph_w, l.graph_height, QStringLiteral("Throttle"),
                 live_throttle_, ref_throttle_, COLOR_LIVE, COLOR_REF, 1.0, l.compact, PANEL0);
  _paint_channel(p, l.pad, l.graph_y(1), graph_w, l.graph_height, QStringLiteral("Brake"),
                 live_brake_, ref_brake_, COLOR_ACCENT, COLOR_REF, 1.0, l.compact, PANEL0 + 1);
  _paint_channel(p, l.pad, l.graph_y(2), graph_w, l.graph_height, QStringLiteral("Speed"),
                 live_speed_, ref_speed_, COLOR_SPEED, COLOR_REF, speed_scale(live_speed_),
                 l.compact, PANEL0 + 2);

  _paint_cursor_arrow(p, l.cx, l.arrow_y, delta_s_);

  if (l.show_events) _paint_feed(p, l.pad, l.feed_top);

  p.setPen(COLOR_MUTED);
  p.setFont(fonts.status);
  draw_line(p, l.pad, l.status_y, STATUS, status_text_);

  _paint_resize_grip(p, w, h);
}

void TelemetryCanvas::draw_line(QPainter& p, int x, int baseline, int slot, const QString& text) {
  QStaticText& line = slots_[static_cast<std::size_t>(slot)];
  if (line.text() != text) line.setText(text);
  // A static text is placed by its top-left corner; the baseline lies one ascent below it.
  p.drawStaticText(QPointF(x, baseline - QFontMetricsF(p.font()).ascent()), line);
}

void TelemetryCanvas::_paint_stats(QPainter& p, int pad, int stats_y, int value_y, int step,
                                   const Fonts& fonts) {
  const TelemetryFrame& f = *frame_;
  char buf[64];
  std::string time_text;
  int x = pad;
  for (int i = 0; i < 4; ++i) {
    const char* label = "VEL";
    switch (i) {
      case 0:
        if (std::isfinite(f.speed_kmh)) {
          std::snprintf(buf, sizeof buf, "%5.1f", f.speed_kmh);
        } else {
          std::snprintf(buf, sizeof buf, " --.-");
        }
        break;
      case 1:
        label = "VOLTA";
        time_text = _format_lap_time(f.current_time_s);
        std::snprintf(buf, sizeof buf, "%s", time_text.c_str());
        break;
      case 2:
        label = "BEST";
        time_text =
            _format_lap_time(reference_lap_time_ > 0.0 ? reference_lap_time_ : f.best_lap_time_s);
        std::snprintf(buf, sizeof buf, "%s", time_text.c_str());
        break;
      default:
        label = "MARCHA";
        if (f.gear > 0) {
          std::snprintf(buf, sizeof buf, "%lld", static_cast<long long>(f.gear));
        } else {
          std::snprintf(buf, sizeof buf, "N");
        }
        break;
    }
    p.setPen(COLOR_MUTED);
    p.setFont(fonts.stat_label);
    assign_ascii(scratch_text_, label);
    draw_line(p, x, stats_y, LABEL0 + i, scratch_text_);
    p.setPen(COLOR_TEXT);
    p.setFont(fonts.stat_value);
    assign_ascii(scratch_text_, buf);
    draw_line(p, x, value_y, VALUE0 + i, scratch_text_);
    x += step;
  }
}

void TelemetryCanvas::_paint_feed(QPainter& p, int pad, int feed_top) {
  p.setPen(COLOR_MUTED);
  p.setFont(feed_header_font_);
  draw_line(p, pad, feed_top, FEED_HEADER, QStringLiteral("EVENTOS"));
  int y = feed_top + 16;
  p.setFont(feed_line_font_);
  if (events_.empty()) {
    p.setPen(COLOR_MUTED);
    draw_line(p, pad, y, FEED_EMPTY,
              QStringLiteral("Aguardando lift-off / freada / acelera\u00e7\u00e3o..."));
    return;
  }
  const int count = std::min<int>(FEED_LINES, static_cast<int>(events_.size()));
  char distance[48];
  char speed[48];
  for (int i = 0; i < count; ++i) {
    const PilotEvent& e = events_[events_.size() - 1 - static_cast<std::size_t>(i)];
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
    draw_line(p, pad, y, FEED0 + i, scratch_text_);
    y += 16;
  }
}

void TelemetryCanvas::_paint_channel(QPainter& p, int x, int y, int width, int height,
                                     const QString& title, const std::vector<double>& live_values,
                                     const std::vector<double>& ref_values,
                                     const QColor& live_color, const QColor& ref_color,
                                     double y_max, bool compact, int title_slot) {
  p.setPen(Qt::NoPen);
  p.setBrush(COLOR_PANEL);
  p.drawRoundedRect(QRect(x, y, width, height), 10, 10);

  p.setPen(COLOR_MUTED);
  p.setFont(compact ? compact_fonts_.graph_title : normal_fonts_.graph_title);
  draw_line(p, x + 10, y + 14, title_slot, title);

  const PlotRect r = plot_rect(x, y, width, height);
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

  if (live_x_.empty() && ref_x_.empty()) return;

  // Distance range: the window around the car, widened to the traces' first and last distances.
  // Non-finite bounds are left out; with none left there is nothing to place.
  double x_min = std::numeric_limits<double>::infinity();
  double x_max = -std::numeric_limits<double>::infinity();
  if (std::isfinite(center_m_)) {
    x_min = center_m_ - LIVE_HALF_WINDOW_M;
    x_max = center_m_ + LIVE_HALF_WINDOW_M;
  }
  for (const std::vector<double>* xs : {&ref_x_, &live_x_}) {
    if (xs->empty()) continue;
    if (std::isfinite(xs->front())) x_min = std::min(x_min, xs->front());
    if (std::isfinite(xs->back())) x_max = std::max(x_max, xs->back());
  }
  if (!std::isfinite(x_min) && !std::isfinite(x_max)) return;
  if (!std::isfinite(x_min)) x_min = x_max - 1.0;
  if (!std::isfinite(x_max) || x_max <= x_min) x_max = x_min + 1.0;

  p.setBrush(Qt::NoBrush);
  _paint_trace(p, ref_x_, ref_values, x_min, x_max, y_max, r.x, r.y, r.w, r.h, ref_color,
               compact ? 1.8 : 2.0);
  _paint_trace(p, live_x_, live_values, x_min, x_max, y_max, r.x, r.y, r.w, r.h, live_color,
               compact ? 2.0 : 2.2);
}

void TelemetryCanvas::_paint_trace(QPainter& p, const std::vector<double>& xs,
                                   const std::vector<double>& values, double x_min, double x_max,
                                   double y_max, int plot_x, int plot_y, int plot_w, int plot_h,
                                   const QColor& color, double width) {
  const std::size_t n = std::min(xs.size(), values.size());
  points_.clear();  // keeps its capacity
  const double span = x_max - x_min;
  for (std::size_t i = 0; i < n; ++i) {
    const double v = values[i] / y_max;
    const double px = plot_x + (xs[i] - x_min) / span * plot_w;
    if (!std::isfinite(px) || !std::isfinite(v)) continue;
    const double py = plot_y + (1.0 - std::clamp(v, 0.0, 1.0)) * plot_h;
    // Points less than a pixel from the last one kept add stroking work but nothing visible.
    if (!points_.empty() && i + 1 < n && std::fabs(px - points_.back().x()) < 1.0 &&
        std::fabs(py - points_.back().y()) < 1.0) {
      continue;
    }
    points_.emplace_back(px, py);
  }
  if (points_.size() < 2) return;
  simplify_points();
  // One polyline through the kept points: stroked as a single path, so the segments meet in the
  // pen's joins instead of each ending in its own square cap.
  path_.clear();
  for (std::size_t i = 0; i < points_.size(); ++i) {
    if (keep_[i]) path_.push_back(points_[i]);
  }
  p.setPen(QPen(color, width));
  p.drawPolyline(path_.data(), static_cast<int>(path_.size()));
}

void TelemetryCanvas::simplify_points() {
  // Douglas-Peucker over points_: a point is dropped when it lies within TRACE_TOLERANCE_PX of
  // the chord that replaces it, so the stroked trace moves by less than a quarter pixel.
  const std::size_t n = points_.size();
  keep_.assign(n, 0);
  keep_[0] = keep_[n - 1] = 1;
  ranges_.clear();
  ranges_.emplace_back(0, n - 1);
  while (!ranges_.empty()) {
    const auto [first, last] = ranges_.back();
    ranges_.pop_back();
    if (last <= first + 1) continue;
    const QPointF a = points_[first];
    const QPointF b = points_[last];
    const double dx = b.x() - a.x();
    const double dy = b.y() - a.y();
    const double length = std::hypot(dx, dy);
    double worst = -1.0;
    std::size_t worst_i = first;
    for (std::size_t i = first + 1; i < last; ++i) {
      const QPointF q = points_[i];
      const double d = length > 0.0
                           ? std::fabs(dy * (q.x() - a.x()) - dx * (q.y() - a.y())) / length
                           : std::hypot(q.x() - a.x(), q.y() - a.y());
      if (d > worst) {
        worst = d;
        worst_i = i;
      }
    }
    if (worst > TRACE_TOLERANCE_PX) {
      keep_[worst_i] = 1;
      ranges_.emplace_back(first, worst_i);
      ranges_.emplace_back(worst_i, last);
    }
  }
}

void TelemetryCanvas::_paint_cursor_arrow(QPainter& p, int cx, int y, std::optional<double> delta) {
  p.setPen(Qt::NoPen);
  p.setBrush(delta_color(delta));
  const QPoint triangle[3] = {QPoint(cx - 7, y), QPoint(cx + 7, y), QPoint(cx, y + 10)};
  p.drawPolygon(triangle, 3);
}

void TelemetryCanvas::_paint_resize_grip(QPainter& p, int w, int h) {
  p.setPen(QPen(COLOR_GRIP, 1.5));
  for (int o : {6, 10, 14}) p.drawLine(QPoint(w - 6, h - o), QPoint(w - o, h - 6));
}

}  // namespace pistaro
