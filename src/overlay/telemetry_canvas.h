#pragma once

#include <array>
#include <memory>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

#include <QFont>
#include <QGlyphRun>
#include <QImage>
#include <QPointF>
#include <QStaticText>
#include <QString>
#include <QWidget>

#include "core/analysis/events.h"
#include "core/session/live_view.h"
#include "core/telemetry/telemetry_frame.h"
#include "core/util/probe.h"
#include "overlay/canvas_layout.h"
#include "overlay/glyph_font.h"
#include "overlay/trace_path.h"
#include "overlay/trace_raster.h"

class QPainter;

namespace pistaro {

inline constexpr std::string_view CANVAS_WAITING_STATUS = "Aguardando AMS2...";

// The painted face of the overlay: header, stats, delta badge, three channel graphs, position
// arrow, event feed, status line and resize grip, drawn from the state last given to set_data;
// and, while there is a reference, the coach: the countdown to the reference's braking point (or
// its mark) on the brake graph's title row, and the corners left, beside the event feed.
//
// Non-finite numbers never break a paint: a NaN or infinite time, delta or speed shows its
// placeholder text ("--:--.---", "Δ --.---" in the muted colour, "--.-"), event distances and
// speeds show "--", and trace points with a non-finite distance or value are skipped (the trace
// joins its finite neighbours).
class TelemetryCanvas : public QWidget {
  Q_OBJECT

 public:
  explicit TelemetryCanvas(QWidget* parent = nullptr);

  // Takes the view of a tick into the canvas's own reused buffers and asks for a repaint of the
  // parts of the picture whose share of the view differs from the one shown (none when the view
  // equals it); several calls before the next paint give a single paint. After paint_at_once(),
  // the changed parts are painted before set_data returns instead.
  void set_data(const LiveView& view);

  // The view shown; absent before the first set_data (the waiting picture).
  const std::optional<LiveView>& view() const noexcept { return view_; }
  std::optional<TelemetryFrame> frame() const;
  const std::vector<double>& live_x() const noexcept { return shown().live.distance; }
  const std::vector<double>& ref_x() const noexcept { return shown().reference.distance; }
  double center_m() const noexcept { return shown().live.center_m; }
  std::optional<double> delta_s() const noexcept { return shown().delta_s; }
  const std::vector<PilotEvent>& events() const noexcept { return shown().events; }
  double reference_lap_time() const noexcept { return shown().reference_lap_time; }
  const std::string& status() const noexcept { return shown().status; }
  std::optional<int> brake_countdown_m() const noexcept { return shown().brake_countdown_m; }
  bool brake_mark() const noexcept { return shown().brake_mark; }
  const std::vector<CornerLine>& corner_lines() const noexcept { return shown().corner_lines; }
  // The status line as the last paint drew it: shortened at a word when the window is too narrow.
  const QString& shown_status() const noexcept { return shown_status_; }

  // For a caller that gives each new state once, from a timer of its own (the overlay's tick):
  // set_data paints the changed parts itself (QWidget::repaint) rather than asking the event loop
  // for a paint. A paint asked for is a posted event, and each costs the loop a wake-up (two
  // system calls and a pass of its own), thirty times a second.
  void paint_at_once() { paint_at_once_ = true; }

  // From now on each paint is timed into `paints` (null: none is), which must outlive the canvas
  // or the next call.
  void time_paints(ProbeTimes* paints) noexcept { paint_times_ = paints; }

 protected:
  void paintEvent(QPaintEvent* event) override;

 private:
  struct Fonts {
    QFont banner, title, subtitle, stat_label, stat_value, badge, graph_title, status;
  };
  // The values of one channel graph, drawn against live_x_ and ref_x_.
  struct Channel {
    const std::vector<double>& live_values;
    const std::vector<double>& ref_values;
    QColor live_color;
    double y_max;
  };
  // Events shown in the feed, newest first.
  static constexpr int FEED_LINES = 4;
  // Single-line texts keep their laid-out glyphs between paints in one slot each; a slot lays its
  // text out again only when the text or the font changes.
  enum TextSlot {
    BANNER,
    TITLE,
    WAITING,
    SUBTITLE,
    LABEL0,
    VALUE0 = LABEL0 + 4,
    PANEL0 = VALUE0 + 4,
    FEED_HEADER = PANEL0 + 3,
    FEED_EMPTY,
    FEED0,
    STATUS = FEED0 + FEED_LINES,
    COACH,
    CORNERS_HEADER,
    CORNER0,
    SLOT_COUNT = CORNER0 + FEED_LINES
  };

  // The parts of the picture repainted on their own, each when its share of the view changes:
  // the track and car, the stats' values, the delta (badge and arrow), the graphs, the feed, the
  // status line, the coach's countdown or mark, and its corner lines.
  enum Part {
    PART_NAMES,
    PART_VALUES,
    PART_DELTA,
    PART_GRAPHS,
    PART_FEED,
    PART_STATUS,
    PART_COACH,
    PART_CORNERS,
    PART_COUNT
  };
  using PartSet = std::array<bool, PART_COUNT>;
  // The areas a set_data call asks to repaint: one for each part, two for the delta.
  static constexpr std::size_t AREA_COUNT = PART_COUNT + 1;
  // The areas that each part of the picture can touch, for one widget size.
  struct Bands {
    QSize size{-1, -1};
    QRect subtitle, values, badge, arrow, graphs, feed, status, coach, corners, corners_header;
    std::array<QRect, FEED_LINES> feed_lines;  // one band per line of the feed
  };
  void _paint(const QRect& asked);
  const Bands& _bands();
  // The parts whose share of `view` differs from the view shown (all of them before the first).
  PartSet _changed_parts(const LiveView& view) const;
  // Asks for a repaint of the bands of the changed parts.
  void _request_repaints(const PartSet& changed);
  const LiveView& shown() const noexcept { return view_ ? *view_ : WAITING_VIEW; }
  QRect _text_band(const QFont& font, int baseline) const;
  // The glyph layout of `font` as the painter draws it (set with setFont), or null when texts
  // must go through Qt's layout: a painter that scales (high-DPI screens) draws glyphs its own way.
  GlyphFont* _glyph_font(QPainter& p, const QFont& font);
  // Draws one line of text; with a `max_width` above 0, a text wider than that is shortened to
  // its first whole words and "…" (the status line, whose parts can add up past any width).
  void _draw_line(QPainter& p, const QFont& font, int x, int baseline, int slot,
                  const QString& text, qreal max_width = 0.0);
  // `text` as _draw_line shows it within `max_width`, kept until the text, width or font change.
  struct Fitted;
  const QString& _fitted(QPainter& p, const QFont& font, GlyphFont* glyphs, const QString& text,
                         qreal max_width, Fitted& cache);
  // The advance of `text` in `font` as _draw_line lays it out.
  qreal _advance(QPainter& p, const QFont& font, const QString& text);

  // The parts that change only with the size or the session (background, banner, title, the
  // track and car, the stats' labels, panels with their titles, grid and centre line, feed header)
  // are drawn once into `layer_` and copied from there.
  const QImage& _layer(const CanvasLayout& l, const Fonts& fonts);
  void _paint_static(QPainter& p, const CanvasLayout& l, const Fonts& fonts);
  void _paint_header(QPainter& p, const CanvasLayout& l, const Fonts& fonts);
  void _paint_panel(QPainter& p, const QRect& panel, const QString& title, bool compact,
                    int title_slot);
  void _paint_stats(QPainter& p, const CanvasLayout& l, const Fonts& fonts);
  void _paint_badge(QPainter& p, const CanvasLayout& l, const Fonts& fonts);
  // Small parts that look the same for every state of one colour (the badge's box, the cursor
  // arrow) are drawn over the layer once per colour, into a picture of `area`, and copied.
  enum class PatchKind { BADGE, ARROW };
  template <typename Draw>
  const QImage& _patch(PatchKind kind, const QColor& color, const QRect& area, Draw draw);
  void _paint_traces(QPainter& p, const QRect& panel, const Channel& channel, bool compact);
  void _paint_trace(const std::vector<double>& xs, const std::vector<double>& values,
                    const DistanceRange& range, double y_max, const PlotRect& plot,
                    const QColor& color, double width);
  void _paint_cursor_arrow(QPainter& p, int cx, int y, std::optional<double> delta);
  void _paint_feed(QPainter& p, const CanvasLayout& l, const QRect& area);
  // The countdown to the reference's braking point, or its mark, at the right of the brake graph's
  // title row.
  void _paint_coach(QPainter& p, const CanvasLayout& l, const Fonts& fonts);
  // The corner lines, newest first, in the right half of the feed.
  void _paint_corners(QPainter& p, const CanvasLayout& l, const QRect& area);
  void _paint_resize_grip(QPainter& p, int w, int h);

  // What the canvas shows before its first view.
  static const LiveView WAITING_VIEW;
  // The state, replaced as a whole by set_data.
  std::optional<LiveView> view_;

  // Derived texts, rebuilt only when their inputs change, and reused scratch buffers so that a
  // paint allocates nothing once the buffers have grown.
  QString subtitle_text_;
  QString delta_text_;
  QString status_text_;
  QString scratch_text_;
  QString coach_text_;
  std::array<QString, FEED_LINES> corner_texts_;  // newest first
  // The last text fitted to a width, and what was shown for it.
  struct Fitted {
    QString text;
    qreal max_width = -1.0;
    QFont font;
    QString shown;
  };
  Fitted fitted_;
  std::array<Fitted, FEED_LINES> corner_fitted_;
  QString shown_status_;
  // The stats' value texts (speed, lap time, best lap, gear) and the values they show.
  struct StatText {
    bool made = false;
    double value = 0.0;
    QString text;
  };
  std::array<StatText, 4> stat_texts_;
  struct TextLine {
    QStaticText text;
    QFont font;  // the font `ascent` was measured for
    qreal ascent = 0.0;
  };
  std::array<TextLine, SLOT_COUNT> slots_;
  // Texts that change from paint to paint are put together from glyphs laid out once (see
  // GlyphFont), one table per font and screen resolution.
  struct GlyphFontEntry {
    const QFont* font;
    int dpi;
    std::unique_ptr<GlyphFont> glyphs;
  };
  std::vector<GlyphFontEntry> glyph_fonts_;
  QGlyphRun glyph_run_;
  QImage layer_;
  // The patches over the current layer; made again with the layer.
  struct Patch {
    PatchKind kind;
    QRgb color;
    QImage image;
  };
  std::vector<Patch> patches_;
  Bands bands_;
  bool layer_has_frame_ = false;
  QString layer_subtitle_;  // the track and car drawn into the layer
  TraceScratch trace_scratch_;
  TraceRaster trace_raster_;
  ProbeTimes* paint_times_ = nullptr;
  bool paint_at_once_ = false;
  // The areas a set_data call paints at once.
  std::array<QRect, AREA_COUNT> changed_;
  std::size_t changed_count_ = 0;
  Fonts normal_fonts_;
  Fonts compact_fonts_;
  QFont waiting_font_, feed_header_font_, feed_line_font_;
};

}  // namespace pistaro
