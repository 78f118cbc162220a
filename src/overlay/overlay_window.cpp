/*
 * A frameless, always-on-top window that holds the telemetry canvas. A repeating timer drives
 * _tick, which takes the session's latest view, hands it to the canvas and passes its brake cues
 * to the alert. Mouse events on the canvas are filtered: a left press near an edge starts a
 * resize, a press elsewhere starts a drag, and presses on the site button are left to it. That
 * button opens the pilot's league page, or toggles a self-hiding hint when no site is set. When an
 * environment variable is set, timings of the tick, the hand-over and the paint are written to
 * stderr in batches.
 */
#include "overlay/overlay_window.h"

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

namespace pistaro {

namespace {

constexpr int BUTTON_MARGIN = 14;
constexpr int SCREEN_OFFSET = 24;
constexpr std::size_t TICK_TIMES_BATCH = 300;
constexpr int HINT_SHOWN_MS = 8000;
constexpr int HINT_MAX_WIDTH = 300;

}  // namespace

// Places the window's right edge SCREEN_OFFSET inside the available area, whose right() is its
// last pixel column. For example, right = 1919 and a width of 400 give x = 1495, so the window
// spans columns 1495 to 1894.
QPoint overlay_position(const QRect& available, int window_width) {
  return {available.right() - window_width - SCREEN_OFFSET, available.top() + SCREEN_OFFSET};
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

OverlayWindow::TickTimes::TickTimes()
    : tick("tick", TICK_TIMES_BATCH),
      handover("handover", TICK_TIMES_BATCH),
      paint("paint", 2 * TICK_TIMES_BATCH) {}

OverlayWindow::OverlayWindow(LiveSession& session, UrlOpener open_url, std::string_view pilot_name,
                             std::string_view site_url)
    : QMainWindow(nullptr), session_(session), open_url_(std::move(open_url)) {
  // The session is filled in first because the tooltip below reads its site URL.
  session_.fill_in(pilot_name, site_url);

  setWindowTitle(QStringLiteral("Pistaro \u2014 Telemetria"));
  setWindowFlags(Qt::Window | Qt::FramelessWindowHint | Qt::WindowStaysOnTopHint);
  setAttribute(Qt::WA_TranslucentBackground);
  setMinimumSize(MIN_WIDTH, MIN_HEIGHT);
  resize(INITIAL_WIDTH, INITIAL_HEIGHT);

  canvas_ = new TelemetryCanvas(this);
  canvas_->paint_at_once();  // the tick is the only source of new pictures
  setCentralWidget(canvas_);
  // Routes the canvas's mouse events through eventFilter, so pressing on the canvas moves or
  // resizes the whole window.
  canvas_->installEventFilter(this);
  setMouseTracking(true);

  site_btn_ = new QPushButton(QStringLiteral("Abrir site"), canvas_);
  site_btn_->setCursor(Qt::PointingHandCursor);
  site_btn_->setToolTip(site_button_tooltip(session_.outlet().site_url()));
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
  // Clicks on the hint reach the canvas beneath it, so the hint never blocks a drag.
  site_hint_->setAttribute(Qt::WA_TransparentForMouseEvents);
  site_hint_->hide();
  hint_timer_ = new QTimer(this);
  hint_timer_->setSingleShot(true);
  hint_timer_->setInterval(HINT_SHOWN_MS);
  // The timer is single-shot: each start hides the hint HINT_SHOWN_MS after it is shown.
  connect(hint_timer_, &QTimer::timeout, site_hint_, &QWidget::hide);
  _position_site_button();

  if (const QScreen* screen = QGuiApplication::primaryScreen()) {
    // This uses width() after the resize to the initial size, so the first placement matches the
    // initial width.
    move(overlay_position(screen->availableGeometry(), width()));
  }

  // Without the variable, tick_times_ stays null and every probe below gets a null pointer.
  if (std::getenv("PISTARO_TICK_TIMES") != nullptr) {
    tick_times_ = std::make_unique<TickTimes>();
    canvas_->time_paints(&tick_times_->paint);
  }
  timer_ = new QTimer(this);
  timer_->setInterval(TICK_INTERVAL_MS);
  connect(timer_, &QTimer::timeout, this, &OverlayWindow::_tick);
  timer_->start();
}

void OverlayWindow::sound_brake_cues(BrakeCueAlert::MakeCue make_cue) {
  // This replaces the current alert, so later ticks sound their cues through make_cue.
  brake_cue_ = BrakeCueAlert(true, std::move(make_cue));
}

void OverlayWindow::_position_site_button() {
  site_btn_->adjustSize();
  // The max keeps the button at least BUTTON_MARGIN from the left on a narrow canvas. For example,
  // a width of 100 and a button of 110 give -24, which is raised to 14.
  site_btn_->move(std::max(BUTTON_MARGIN, canvas_->width() - site_btn_->width() - BUTTON_MARGIN),
                  BUTTON_MARGIN);
  site_btn_->raise();
  // Clamped to between 1 and HINT_MAX_WIDTH, so a canvas narrower than twice the margin still gets
  // a positive width.
  const int hint_width =
      std::max(1, std::min(HINT_MAX_WIDTH, canvas_->width() - 2 * BUTTON_MARGIN));
  // The label wraps its words, so its height is asked for at the chosen width.
  site_hint_->resize(hint_width, site_hint_->heightForWidth(hint_width));
  site_hint_->move(std::max(BUTTON_MARGIN, canvas_->width() - hint_width - BUTTON_MARGIN),
                   site_btn_->geometry().bottom() + 6);
  site_hint_->raise();
}

void OverlayWindow::_show_site_hint() {
  // A second click while the hint shows hides it and cancels the pending auto-hide.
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
  const LapOutlet& outlet = session_.outlet();
  if (!outlet.has_site()) {
    _show_site_hint();
    return;
  }
  // Trailing slashes are dropped before the profile URL is built. A pilot name that is blank after
  // trimming opens the site itself.
  const std::string site = strip_trailing_slashes(outlet.site_url());
  const std::string pilot = trim_unicode_whitespace(outlet.pilot_name());
  if (!open_url_) return;
  try {
    open_url_(pilot.empty() ? site : pilot_profile_url(site, pilot));
  } catch (...) {
    // The browser's failures never reach the overlay.
  }
}

Qt::Edges OverlayWindow::_hit_edges(QPoint p) const {
  Qt::Edges edges;
  // Each side within RESIZE_MARGIN sets its flag, so a corner sets two.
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
  // A resize keeps the geometry and global mouse position from the press, and later moves are
  // measured against them. A drag keeps the offset from the frame's top-left corner.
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
    // Each move applies the whole offset since the press to the press geometry, so moves never add
    // up rounding or refused steps.
    const QPoint d = mapToGlobal(p) - resize_mouse_;
    QRect g = resize_origin_;
    // Each candidate edge is checked against the press geometry; one that breaks the minimum
    // stays where it was at the press.
    if (resize_edges_.testFlag(Qt::LeftEdge)) {
      const int left = g.left() + d.x();
      // QRect's right() is inclusive, so the width is right - left + 1; for example, left 100 and
      // right 499 give 400.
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
  // Without a gesture under way, the cursor only shows which edge the pointer is over.
  setCursor(_cursor_for_edges(_hit_edges(p)));
}

// Clears both gestures, so the next move only updates the cursor.
void OverlayWindow::_on_release() {
  moving_ = false;
  drag_offset_.reset();
  resize_edges_ = {};
}

void OverlayWindow::resizeEvent(QResizeEvent* event) {
  QMainWindow::resizeEvent(event);
  // Keeps the button and hint anchored to the new right edge.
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
  // Events inside the button's rectangle are neither taken for drags nor consumed.
  if (site_btn_->geometry().contains(p)) return false;
  // Only a left press starts a gesture; other buttons go to the base class.
  if (type == QEvent::MouseButtonPress && mouse->button() == Qt::LeftButton) {
    _on_press(p);
    return true;
  }
  // Every move is consumed, together with whether the left button is held, so hovering also
  // updates the cursor.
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
  // The timer is stopped before the session closes, so no tick runs against a closed session.
  timer_->stop();
  session_.close();
  QMainWindow::closeEvent(event);
}

void OverlayWindow::_tick() {
  TickTimes* times = tick_times_.get();
  const LiveView* view = nullptr;
  {
    const ScopedProbe probe(times ? &times->tick : nullptr);
    // tick() hands back a reference that is kept as a pointer past the probe's scope and used for
    // both the hand-over and the cues.
    view = &session_.tick();
  }
  {
    const ScopedProbe probe(times ? &times->handover : nullptr);
    // A failing hand-over leaves the last picture in place until the next tick.
    try {
      canvas_->set_data(*view);
    } catch (...) {
    }
  }
  // Only asks the cue's own thread to play: the tick never waits for a sound device.
  brake_cue_.see(view->brake_cues);
  // Once the tick probe has a full batch, all three probes are written out.
  if (times && times->tick.runs() >= TICK_TIMES_BATCH) _write_tick_times();
}

void OverlayWindow::_write_tick_times() {
  std::string lines;
  // Each probe is cleared right after it is formatted, so the next batch starts empty.
  for (ProbeTimes* times : {&tick_times_->tick, &tick_times_->handover, &tick_times_->paint}) {
    lines += probe_lines(*times);
    times->clear();
  }
  std::fwrite(lines.data(), 1, lines.size(), stderr);
  // Flushed so each batch shows up at once.
  std::fflush(stderr);
}

}  // namespace pistaro
