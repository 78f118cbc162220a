#pragma once

#include <chrono>
#include <cstdint>
#include <functional>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

#include <QMainWindow>
#include <QPoint>
#include <QRect>

#include "core/analysis/channel_interpolator.h"
#include "core/analysis/lap_recorder.h"
#include "core/session/lap_outlet.h"
#include "core/telemetry/game_host.h"
#include "core/telemetry/telemetry_frame.h"
#include "core/telemetry/telemetry_source.h"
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

// The status line of one tick, written into `out` (whose buffer is reused). With no game found it
// says what `host` needs set up.
void compose_status(std::string& out, bool demo_mode, const TelemetryFrame& frame,
                    std::string_view pilot_name, std::string_view upload_status,
                    GameHost host = native_game_host());

// The lap time the canvas shows as best: the reference lap's, whatever its value, else the game's.
double reference_lap_time_for(const LapPtr& reference, const TelemetryFrame& frame);

// What the status line says, once, when laps go to no league site.
inline constexpr std::string_view NO_SITE_STATUS = "sem site de liga: voltas s\u00f3 na biblioteca";

// The site button's tip: the league site's host, or how to join one when there is none.
QString site_button_tooltip(std::string_view site_url);
QString site_button_style_sheet();
// The note the site button shows when there is no league site, and its look.
QString no_site_hint_text();
QString no_site_hint_style_sheet();

// The frameless, always-on-top overlay. Owns the 33 ms refresh loop and moves and resizes itself
// from mouse drags on the canvas.
class OverlayWindow : public QMainWindow {
  Q_OBJECT

 public:
  // `open_url` takes the site button's address to the browser. `outlet` is the recorder's sink:
  // the window shows its pilot and upload status and fills in its pilot and site when empty.
  OverlayWindow(TelemetrySource& source, LapRecorder& recorder, LapOutlet& outlet,
                UrlOpener open_url, bool demo_mode = false, std::string_view pilot_name = {},
                std::string_view site_url = {});

  TelemetryCanvas* canvas() const noexcept { return canvas_; }
  QPushButton* site_btn() const noexcept { return site_btn_; }
  // The note on joining a league that the site button shows when there is no site.
  QLabel* site_hint() const noexcept { return site_hint_; }
  QTimer* timer() const noexcept { return timer_; }
  bool demo_mode() const noexcept { return demo_mode_; }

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
  void _tick_once();
  void _make_windows();
  void _refresh();
  void _position_site_button();
  void _open_site_page();
  void _show_site_hint();
  Qt::Edges _hit_edges(QPoint p) const;
  static Qt::CursorShape _cursor_for_edges(Qt::Edges edges);
  void _on_press(QPoint p);
  void _on_move(QPoint p, bool left_held);
  void _on_release();

  TelemetrySource& source_;
  LapRecorder& recorder_;
  LapOutlet& outlet_;
  bool demo_mode_;
  UrlOpener open_url_;
  TelemetryCanvas* canvas_ = nullptr;
  QPushButton* site_btn_ = nullptr;
  QLabel* site_hint_ = nullptr;
  QTimer* hint_timer_ = nullptr;
  QTimer* timer_ = nullptr;
  bool source_closed_ = false;

  std::optional<QPoint> drag_offset_;
  Qt::Edges resize_edges_;
  QRect resize_origin_;
  QPoint resize_mouse_;
  bool moving_ = false;

  // With PISTARO_TICK_TIMES set, the wall and CPU time of each tick in microseconds, written to
  // stderr 300 at a time (scripts/demo-figures reads them).
  bool time_ticks_ = false;
  std::vector<float> tick_times_us_;
  std::vector<float> tick_cpu_us_;
  std::vector<float> handover_times_us_;
  std::vector<float> handover_cpu_us_;
  // Set at the end of the tick's own work (read, record, windows, delta) when ticks are timed.
  std::chrono::steady_clock::time_point tick_work_done_;
  double tick_work_done_cpu_us_ = 0.0;

  // What the last windows and delta were made from: while the game's block stands still (its
  // sequence counter unchanged) and the reference is the same lap, they stay as they are.
  bool have_windows_ = false;
  std::int64_t windows_sequence_ = 0;
  LapPtr windows_reference_;
  std::optional<double> delta_;

  // Buffers of the tick, reused every 33 ms.
  TelemetryFrame frame_;
  LiveWindow live_;
  ChannelWindow ref_;
  std::string status_;
};

}  // namespace pistaro
