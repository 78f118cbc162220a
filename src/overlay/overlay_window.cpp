#include "overlay/overlay_window.h"

#include <charconv>
#include <chrono>
#include <cmath>
#include <cstdio>
#include <cstdlib>
#include <string>

#include <QCloseEvent>
#include <QGuiApplication>
#include <QKeyEvent>
#include <QLabel>
#include <QMouseEvent>
#include <QPushButton>
#include <QScreen>
#include <QTimer>

#include "core/settings/pilot_settings.h"
#include "core/util/text.h"
#include "overlay/telemetry_canvas.h"
#include "overlay/thread_clock.h"

namespace pistaro {

namespace {

constexpr int BUTTON_MARGIN = 14;
constexpr int SCREEN_OFFSET = 24;
constexpr std::size_t TICK_TIMES_BATCH = 300;
constexpr int HINT_SHOWN_MS = 8000;
constexpr int HINT_MAX_WIDTH = 300;

}  // namespace

QPoint overlay_position(const QRect& available, int window_width) {
  return {available.right() - window_width - SCREEN_OFFSET, available.top() + SCREEN_OFFSET};
}

void compose_status(std::string& out, bool demo_mode, const TelemetryFrame& frame,
                    std::string_view pilot_name, std::string_view upload_status, GameHost host) {
  const std::string_view pilot = pilot_name.empty() ? std::string_view("\u2014") : pilot_name;
  out.clear();
  if (demo_mode) {
    out.append("DEMO \u00b7 piloto ").append(pilot).append(" \u00b7 Esc sai");
  } else if (!frame.connected) {
    out.append(game_not_detected_status(host));
  } else if (!frame.driving()) {
    out.append("Piloto ").append(pilot).append(" \u00b7 entre na pista para gravar");
  } else {
    // Written on every tick: to_chars gives printf's "%.0f" without its cost.
    char metres[512] = "--";
    std::size_t length = 2;
    if (std::isfinite(frame.lap_distance_m)) {
      length =
          static_cast<std::size_t>(std::to_chars(metres, metres + sizeof metres,
                                                 frame.lap_distance_m, std::chars_format::fixed, 0)
                                       .ptr -
                                   metres);
    }
    out.append("Ao vivo \u00b7 ")
        .append(pilot)
        .append(" \u00b7 ")
        .append(metres, length)
        .append(" m");
  }
  if (!upload_status.empty()) out.append(" \u00b7 ").append(upload_status);
}

double reference_lap_time_for(const LapPtr& reference, const TelemetryFrame& frame) {
  return reference ? reference->lap_time_s : frame.best_lap_time_s;
}

QString site_button_tooltip(std::string_view site_url) {
  if (!is_league_site(site_url)) {
    return QStringLiteral("Nenhum site de liga escolhido: clique para saber como entrar numa liga");
  }
  return QStringLiteral("Abrir sua p\u00e1gina de telemetria no ") +
         QString::fromStdString(url_host(site_url));
}

QString no_site_hint_text() {
  return QStringLiteral(
      "Nenhum site de liga escolhido: as voltas ficam s\u00f3 na biblioteca.\n"
      "Para entrar numa liga, abra o Pistaro com \u2011\u2011site e o endere\u00e7o que a liga lhe "
      "passou, ou preencha \u201cSite da liga\u201d no di\u00e1logo do piloto.");
}

QString no_site_hint_style_sheet() {
  return QStringLiteral(
      "QLabel { background: rgba(18, 22, 28, 235); color: rgb(236, 238, 242); "
      "border: 1px solid rgba(255, 122, 26, 200); border-radius: 8px; padding: 8px 10px; "
      "font-size: 12px; }");
}

QString site_button_style_sheet() {
  return QStringLiteral(
      "QPushButton { background: rgba(255, 122, 26, 220); color: #111; border: none; "
      "border-radius: 8px; padding: 6px 12px; font-weight: 700; font-size: 12px; }\n"
      "QPushButton:hover { background: rgba(255, 150, 70, 240); }\n"
      "QPushButton:pressed { background: rgba(220, 100, 20, 240); }");
}

OverlayWindow::OverlayWindow(TelemetrySource& source, LapRecorder& recorder, LapOutlet& outlet,
                             UrlOpener open_url, bool demo_mode, std::string_view pilot_name,
                             std::string_view site_url)
    : QMainWindow(nullptr),
      source_(source),
      recorder_(recorder),
      outlet_(outlet),
      demo_mode_(demo_mode),
      open_url_(std::move(open_url)) {
  outlet_.fill_in(pilot_name, site_url);

  setWindowTitle(QStringLiteral("Pistaro \u2014 Telemetria"));
  setWindowFlags(Qt::Window | Qt::FramelessWindowHint | Qt::WindowStaysOnTopHint);
  setAttribute(Qt::WA_TranslucentBackground);
  setMinimumSize(MIN_WIDTH, MIN_HEIGHT);
  resize(INITIAL_WIDTH, INITIAL_HEIGHT);

  canvas_ = new TelemetryCanvas(this);
  canvas_->paint_at_once();  // the tick is the only source of new pictures
  setCentralWidget(canvas_);
  canvas_->installEventFilter(this);
  setMouseTracking(true);

  site_btn_ = new QPushButton(QStringLiteral("Abrir site"), canvas_);
  site_btn_->setCursor(Qt::PointingHandCursor);
  site_btn_->setToolTip(site_button_tooltip(outlet_.site_url()));
  site_btn_->setStyleSheet(site_button_style_sheet());
  connect(site_btn_, &QPushButton::clicked, this, &OverlayWindow::_open_site_page);
  site_btn_->adjustSize();
  site_btn_->raise();
  // Without a league the button explains how to join one, in a note of the overlay's own look
  // that clicks pass through and that goes away by itself.
  site_hint_ = new QLabel(no_site_hint_text(), canvas_);
  site_hint_->setObjectName(QStringLiteral("site_hint"));
  site_hint_->setWordWrap(true);
  site_hint_->setAlignment(Qt::AlignLeft | Qt::AlignTop);
  site_hint_->setStyleSheet(no_site_hint_style_sheet());
  site_hint_->setAttribute(Qt::WA_TransparentForMouseEvents);
  site_hint_->hide();
  hint_timer_ = new QTimer(this);
  hint_timer_->setSingleShot(true);
  hint_timer_->setInterval(HINT_SHOWN_MS);
  connect(hint_timer_, &QTimer::timeout, site_hint_, &QWidget::hide);
  _position_site_button();

  if (const QScreen* screen = QGuiApplication::primaryScreen()) {
    move(overlay_position(screen->availableGeometry(), width()));
  }

  status_.reserve(160);
  time_ticks_ = std::getenv("PISTARO_TICK_TIMES") != nullptr;
  if (time_ticks_) {
    canvas_->time_paints();
    tick_times_us_.reserve(TICK_TIMES_BATCH);
    tick_cpu_us_.reserve(TICK_TIMES_BATCH);
  }
  timer_ = new QTimer(this);
  timer_->setInterval(TICK_INTERVAL_MS);
  connect(timer_, &QTimer::timeout, this, &OverlayWindow::_tick);
  timer_->start();
}

void OverlayWindow::_position_site_button() {
  site_btn_->adjustSize();
  site_btn_->move(std::max(BUTTON_MARGIN, canvas_->width() - site_btn_->width() - BUTTON_MARGIN),
                  BUTTON_MARGIN);
  site_btn_->raise();
  const int hint_width =
      std::max(1, std::min(HINT_MAX_WIDTH, canvas_->width() - 2 * BUTTON_MARGIN));
  site_hint_->resize(hint_width, site_hint_->heightForWidth(hint_width));
  site_hint_->move(std::max(BUTTON_MARGIN, canvas_->width() - hint_width - BUTTON_MARGIN),
                   site_btn_->geometry().bottom() + 6);
  site_hint_->raise();
}

void OverlayWindow::_show_site_hint() {
  if (site_hint_->isVisible()) {
    site_hint_->hide();
    hint_timer_->stop();
    return;
  }
  _position_site_button();
  site_hint_->show();
  hint_timer_->start();
}

void OverlayWindow::_open_site_page() {
  if (!outlet_.has_site()) {
    _show_site_hint();
    return;
  }
  const std::string site = strip_trailing_slashes(outlet_.site_url());
  const std::string pilot = trim_unicode_whitespace(outlet_.pilot_name());
  if (!open_url_) return;
  try {
    open_url_(pilot.empty() ? site : pilot_profile_url(site, pilot));
  } catch (...) {
    // The browser's failures never reach the overlay.
  }
}

Qt::Edges OverlayWindow::_hit_edges(QPoint p) const {
  Qt::Edges edges;
  if (p.x() <= RESIZE_MARGIN) edges |= Qt::LeftEdge;
  if (p.x() >= width() - RESIZE_MARGIN) edges |= Qt::RightEdge;
  if (p.y() <= RESIZE_MARGIN) edges |= Qt::TopEdge;
  if (p.y() >= height() - RESIZE_MARGIN) edges |= Qt::BottomEdge;
  return edges;
}

Qt::CursorShape OverlayWindow::_cursor_for_edges(Qt::Edges edges) {
  const bool left = edges.testFlag(Qt::LeftEdge);
  const bool right = edges.testFlag(Qt::RightEdge);
  const bool top = edges.testFlag(Qt::TopEdge);
  const bool bottom = edges.testFlag(Qt::BottomEdge);
  if ((left && top) || (right && bottom)) return Qt::SizeFDiagCursor;
  if ((right && top) || (left && bottom)) return Qt::SizeBDiagCursor;
  if (left || right) return Qt::SizeHorCursor;
  if (top || bottom) return Qt::SizeVerCursor;
  return Qt::ArrowCursor;
}

void OverlayWindow::_on_press(QPoint p) {
  const Qt::Edges edges = _hit_edges(p);
  if (edges) {
    resize_edges_ = edges;
    resize_origin_ = geometry();
    resize_mouse_ = mapToGlobal(p);
    moving_ = false;
    drag_offset_.reset();
  } else {
    resize_edges_ = {};
    moving_ = true;
    drag_offset_ = mapToGlobal(p) - frameGeometry().topLeft();
  }
}

void OverlayWindow::_on_move(QPoint p, bool left_held) {
  if (left_held && resize_edges_) {
    const QPoint d = mapToGlobal(p) - resize_mouse_;
    QRect g = resize_origin_;
    // Each candidate edge is checked against the press geometry; one that breaks the minimum
    // stays where it was at the press.
    if (resize_edges_.testFlag(Qt::LeftEdge)) {
      const int left = g.left() + d.x();
      if (g.right() - left + 1 >= MIN_WIDTH) g.setLeft(left);
    }
    if (resize_edges_.testFlag(Qt::RightEdge)) {
      const int right = g.right() + d.x();
      if (right - g.left() + 1 >= MIN_WIDTH) g.setRight(right);
    }
    if (resize_edges_.testFlag(Qt::TopEdge)) {
      const int top = g.top() + d.y();
      if (g.bottom() - top + 1 >= MIN_HEIGHT) g.setTop(top);
    }
    if (resize_edges_.testFlag(Qt::BottomEdge)) {
      const int bottom = g.bottom() + d.y();
      if (bottom - g.top() + 1 >= MIN_HEIGHT) g.setBottom(bottom);
    }
    setGeometry(g);
    return;
  }
  if (left_held && moving_ && drag_offset_) {
    move(mapToGlobal(p) - *drag_offset_);
    return;
  }
  setCursor(_cursor_for_edges(_hit_edges(p)));
}

void OverlayWindow::_on_release() {
  moving_ = false;
  drag_offset_.reset();
  resize_edges_ = {};
}

void OverlayWindow::resizeEvent(QResizeEvent* event) {
  QMainWindow::resizeEvent(event);
  _position_site_button();
}

bool OverlayWindow::eventFilter(QObject* watched, QEvent* event) {
  if (watched != canvas_) return QMainWindow::eventFilter(watched, event);
  const QEvent::Type type = event->type();
  if (type != QEvent::MouseButtonPress && type != QEvent::MouseMove &&
      type != QEvent::MouseButtonRelease) {
    return QMainWindow::eventFilter(watched, event);
  }
  const auto* mouse = static_cast<QMouseEvent*>(event);
  const QPoint p = mouse->position().toPoint();
  if (site_btn_->geometry().contains(p)) return false;
  if (type == QEvent::MouseButtonPress && mouse->button() == Qt::LeftButton) {
    _on_press(p);
    return true;
  }
  if (type == QEvent::MouseMove) {
    _on_move(p, mouse->buttons().testFlag(Qt::LeftButton));
    return true;
  }
  if (type == QEvent::MouseButtonRelease && mouse->button() == Qt::LeftButton) {
    _on_release();
    return true;
  }
  return QMainWindow::eventFilter(watched, event);
}

void OverlayWindow::keyPressEvent(QKeyEvent* event) {
  if (event->key() == Qt::Key_Escape) {
    close();
    return;
  }
  QMainWindow::keyPressEvent(event);
}

void OverlayWindow::closeEvent(QCloseEvent* event) {
  timer_->stop();
  if (!source_closed_) {
    source_closed_ = true;
    source_.close();
  }
  QMainWindow::closeEvent(event);
}

namespace {

void write_times(const char* name, const std::vector<float>& times) {
  std::string line = name;
  char number[32];
  for (float us : times) {
    std::snprintf(number, sizeof number, " %.1f", us);
    line += number;
  }
  line += '\n';
  std::fwrite(line.data(), 1, line.size(), stderr);
  std::fflush(stderr);
}

}  // namespace

void OverlayWindow::_tick() {
  if (!time_ticks_) {
    _tick_once();
    return;
  }
  const auto start = std::chrono::steady_clock::now();
  const double cpu_start = thread_cpu_us();
  tick_work_done_ = start;
  tick_work_done_cpu_us_ = cpu_start;
  _tick_once();
  const auto end = std::chrono::steady_clock::now();
  const double cpu_end = thread_cpu_us();
  // The tick proper (read, record, windows, delta) and, apart, the hand-over that follows it
  // (upload outcomes, status line, the canvas's comparison and its paint of what changed).
  const std::chrono::duration<float, std::micro> work = tick_work_done_ - start;
  const std::chrono::duration<float, std::micro> handover = end - tick_work_done_;
  tick_times_us_.push_back(work.count());
  tick_cpu_us_.push_back(static_cast<float>(tick_work_done_cpu_us_ - cpu_start));
  handover_times_us_.push_back(handover.count());
  handover_cpu_us_.push_back(static_cast<float>(cpu_end - tick_work_done_cpu_us_));
  if (tick_times_us_.size() == TICK_TIMES_BATCH) {
    write_times("tick-us", tick_times_us_);
    write_times("tick-cpu-us", tick_cpu_us_);
    write_times("handover-us", handover_times_us_);
    write_times("handover-cpu-us", handover_cpu_us_);
    write_times("paint-cpu-us", canvas_->paint_cpu_us());
    canvas_->paint_cpu_us().clear();
    tick_times_us_.clear();
    tick_cpu_us_.clear();
    handover_times_us_.clear();
    handover_cpu_us_.clear();
  }
}

void OverlayWindow::_tick_once() {
  // The loop must outlive any failure of one tick: a throwing source counts as not connected,
  // and a failing recorder or window step leaves the last picture in place until the next tick.
  try {
    frame_ = source_.read();
  } catch (...) {
    frame_ = not_connected_frame();
  }
  // A block whose counter has not moved holds the frame already recorded: recording it again
  // and rebuilding the same windows would be work for an unchanged picture.
  const bool still = have_windows_ && frame_.connected && frame_.sequence == windows_sequence_ &&
                     recorder_.reference() == windows_reference_;
  if (!still) {
    try {
      recorder_.update(frame_);
    } catch (...) {
    }
    try {
      _make_windows();
    } catch (...) {
      have_windows_ = false;
    }
  }
  if (time_ticks_) {
    tick_work_done_ = std::chrono::steady_clock::now();
    tick_work_done_cpu_us_ = thread_cpu_us();
  }
  // Upload outcomes are taken on every tick, connected or not, so that a lap's result shows
  // even while the game is away.
  try {
    outlet_.poll();
  } catch (...) {
  }
  try {
    _refresh();
  } catch (...) {
  }
}

void OverlayWindow::_make_windows() {
  have_windows_ = false;
  recorder_.current_window(live_, LIVE_HALF_WINDOW_M);
  recorder_.reference_channels().window(ref_, live_.center_m, LIVE_HALF_WINDOW_M);
  delta_ = recorder_.delta_to_reference(frame_.lap_distance_m, frame_.current_time_s);
  windows_sequence_ = frame_.sequence;
  windows_reference_ = recorder_.reference();
  have_windows_ = frame_.connected;
}

void OverlayWindow::_refresh() {
  const std::string& upload = outlet_.last_upload_status();
  compose_status(status_, demo_mode_, frame_, outlet_.pilot_name(),
                 upload.empty() && !outlet_.has_site() ? NO_SITE_STATUS : std::string_view(upload));
  canvas_->set_data(frame_, live_, ref_, delta_, recorder_.recent_events(),
                    reference_lap_time_for(recorder_.reference(), frame_), status_);
}

}  // namespace pistaro
