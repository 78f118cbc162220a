#pragma once

#include <memory>
#include <optional>
#include <string_view>

#include <QMainWindow>
#include <QPoint>
#include <QRect>

#include "core/session/live_session.h"
#include "core/sound/brake_cue_alert.h"
#include "core/util/probe.h"
#include "core/util/url_opener.h"

class QLabel;
class QPushButton;
class QTimer;

namespace pistaro {

class TelemetryCanvas;

inline constexpr int RESIZE_MARGIN = 10;
inline constexpr int MIN_WIDTH = 320;
inline constexpr int MIN_HEIGHT = 220;
inline constexpr int INITIAL_WIDTH = 480;
inline constexpr int INITIAL_HEIGHT = 360;
inline constexpr int TICK_INTERVAL_MS = 33;

// Top-left corner of the window on a screen's available area: 24 px in from the top and from the
// right, where right is the last column inside.
QPoint overlay_position(const QRect& available, int window_width);

// The site button's tip: the league site's host, or how to join one when there is none.
QString site_button_tooltip(std::string_view site_url);
QString site_button_style_sheet();
// The note the site button shows when there is no league site, and its look.
QString no_site_hint_text();
QString no_site_hint_style_sheet();

// The frameless, always-on-top overlay. Owns the 33 ms timer that ticks the live session and
// hands each tick's view to the canvas, and moves and resizes itself from mouse drags on the
// canvas.
class OverlayWindow : public QMainWindow {
  Q_OBJECT

 public:
  // `session` lives as long as the window. `open_url` takes the site button's address to the
  // browser. The pilot and site fill in the session's where it has none.
  OverlayWindow(LiveSession& session, UrlOpener open_url, std::string_view pilot_name = {},
                std::string_view site_url = {});

  TelemetryCanvas* canvas() const noexcept { return canvas_; }
  QPushButton* site_btn() const noexcept { return site_btn_; }
  // The note on joining a league that the site button shows when there is no site.
  QLabel* site_hint() const noexcept { return site_hint_; }
  QTimer* timer() const noexcept { return timer_; }
  bool demo_mode() const noexcept { return session_.demo(); }
  // Switches on the sound at the reference's braking points (off until then); `make_cue` makes
  // the sound at the first of them.
  void sound_brake_cues(BrakeCueAlert::MakeCue make_cue);
  bool sounds_brake_cues() const noexcept { return brake_cue_.switched_on(); }

  // Drag state, for inspection.
  bool moving() const noexcept { return moving_; }
  Qt::Edges resize_edges() const noexcept { return resize_edges_; }

 protected:
  void resizeEvent(QResizeEvent* event) override;
  bool eventFilter(QObject* watched, QEvent* event) override;
  void keyPressEvent(QKeyEvent* event) override;
  void closeEvent(QCloseEvent* event) override;

 private:
  void _tick();
  void _write_tick_times();
  void _position_site_button();
  void _open_site_page();
  void _show_site_hint();
  Qt::Edges _hit_edges(QPoint p) const;
  static Qt::CursorShape _cursor_for_edges(Qt::Edges edges);
  void _on_press(QPoint p);
  void _on_move(QPoint p, bool left_held);
  void _on_release();

  LiveSession& session_;
  UrlOpener open_url_;
  TelemetryCanvas* canvas_ = nullptr;
  QPushButton* site_btn_ = nullptr;
  QLabel* site_hint_ = nullptr;
  QTimer* hint_timer_ = nullptr;
  QTimer* timer_ = nullptr;
  BrakeCueAlert brake_cue_{false, nullptr};

  std::optional<QPoint> drag_offset_;
  Qt::Edges resize_edges_;
  QRect resize_origin_;
  QPoint resize_mouse_;
  bool moving_ = false;

  // With PISTARO_TICK_TIMES set, the wall and CPU times in microseconds of each tick of the
  // session, of the hand-over of its view to the canvas (the comparison and the paint of what
  // changed) and of each paint, written to stderr 300 ticks at a time (scripts/demo-figures reads
  // them). Null otherwise.
  struct TickTimes {
    ProbeTimes tick;
    ProbeTimes handover;
    ProbeTimes paint;
    TickTimes();
  };
  std::unique_ptr<TickTimes> tick_times_;
};

}  // namespace pistaro
