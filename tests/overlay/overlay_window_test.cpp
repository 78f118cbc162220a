#include "overlay/overlay_window.h"

#include <memory>
#include <stdexcept>
#include <string>
#include <vector>

#include <QGuiApplication>
#include <QLabel>
#include <QPushButton>
#include <QScreen>
#include <QTest>
#include <QTimer>

#include <gtest/gtest.h>

#include "core/library/reference_shelf.h"
#include "core/session/session_frames.h"
#include "core/settings/pilot_settings.h"
#include "overlay/telemetry_canvas.h"
#include "test_support/temp_dir.h"

namespace pistaro {
namespace {

// A source that returns a set frame and counts its closes.
class FakeSource : public TelemetrySource {
 public:
  TelemetryFrame frame;
  int closes = 0;
  bool fail = false;
  TelemetryFrame read() override {
    if (fail) throw std::runtime_error("source failed");
    return frame;
  }
  void close() override { ++closes; }
};

// Hands the fixture's one source to each session the fixture makes.
class SourceProxy : public TelemetrySource {
 public:
  explicit SourceProxy(FakeSource& inner) : inner_(inner) {}
  TelemetryFrame read() override { return inner_.read(); }
  void close() override { inner_.close(); }

 private:
  FakeSource& inner_;
};

using testing::frame_in;

struct WindowFixture : ::testing::Test {
  TempDir temp;
  FakeSource source;
  // A league site unless a test says otherwise.
  std::shared_ptr<ReferenceShelf> shelf = std::make_shared<ReferenceShelf>(temp.path() / "laps");
  std::shared_ptr<LapOutlet> outlet = std::make_shared<LapOutlet>(
      LapOutletOptions{.site_url = "https://site.test", .references = shelf});
  std::vector<std::string> opened;
  std::unique_ptr<LiveSession> session;
  std::unique_ptr<OverlayWindow> window;

  LapRecorder& recorder() { return session->recorder(); }
  OverlayWindow& make(bool demo = false, std::string_view pilot = {}, std::string_view site = {}) {
    window.reset();  // it uses the session it was made with
    session =
        std::make_unique<LiveSession>(std::make_unique<SourceProxy>(source), outlet, shelf, demo);
    window = std::make_unique<OverlayWindow>(
        *session, [this](const std::string& url) { opened.push_back(url); }, pilot, site);
    window->timer()->stop();  // ticks are driven by hand
    return *window;
  }
  OverlayWindow& shown() {
    OverlayWindow& w = make();
    w.show();
    EXPECT_TRUE(QTest::qWaitForWindowExposed(&w));
    return w;
  }
  QWidget* canvas() { return window->canvas(); }
  // Lets the window's own timer tick until `done` holds (at most 5 s), then stops it again.
  template <class Done>
  bool ticks_until(Done done) {
    window->timer()->start();
    const bool reached = QTest::qWaitFor(done, 5000);
    window->timer()->stop();
    return reached;
  }
  void press(QPoint p) { QTest::mousePress(canvas(), Qt::LeftButton, {}, p); }
  void move_to(QPoint p) { QTest::mouseMove(canvas(), p); }
  void release(QPoint p) { QTest::mouseRelease(canvas(), Qt::LeftButton, {}, p); }
};

TEST(OverlayPlacement, TwentyFourPixelsInFromTheTopRight) {
  EXPECT_EQ(overlay_position(QRect(0, 0, 1920, 1040), 480), QPoint(1415, 24));
  EXPECT_EQ(overlay_position(QRect(100, 50, 800, 600), 480), QPoint(100 + 799 - 480 - 24, 74));
}

TEST_F(WindowFixture, ConstructionSettings) {
  OverlayWindow& w = make();
  EXPECT_EQ(w.windowTitle(), QStringLiteral("Pistaro \u2014 Telemetria"));
  EXPECT_TRUE(w.windowFlags().testFlag(Qt::FramelessWindowHint));
  EXPECT_TRUE(w.windowFlags().testFlag(Qt::WindowStaysOnTopHint));
  EXPECT_TRUE(w.testAttribute(Qt::WA_TranslucentBackground));
  EXPECT_EQ(w.minimumSize(), QSize(MIN_WIDTH, MIN_HEIGHT));
  EXPECT_EQ(w.size(), QSize(480, 360));
  EXPECT_EQ(w.centralWidget(), w.canvas());
  EXPECT_EQ(w.timer()->interval(), 33);
  const QScreen* screen = QGuiApplication::primaryScreen();
  ASSERT_NE(screen, nullptr);
  EXPECT_EQ(w.pos(), overlay_position(screen->availableGeometry(), 480));

  QPushButton* btn = w.site_btn();
  EXPECT_EQ(btn->text(), QStringLiteral("Abrir site"));
  EXPECT_EQ(btn->parentWidget(), w.canvas());
  EXPECT_EQ(btn->cursor().shape(), Qt::PointingHandCursor);
  EXPECT_EQ(btn->toolTip(), QStringLiteral("Abrir sua p\u00e1gina de telemetria no site.test"));
  EXPECT_EQ(btn->styleSheet(), site_button_style_sheet());
  for (const char* part :
       {"background: rgba(255, 122, 26, 220)", "color: #111", "border: none", "border-radius: 8px",
        "padding: 6px 12px", "font-weight: 700", "font-size: 12px",
        "QPushButton:hover { background: rgba(255, 150, 70, 240); }",
        "QPushButton:pressed { background: rgba(220, 100, 20, 240); }"}) {
    EXPECT_TRUE(site_button_style_sheet().contains(QLatin1String(part))) << part;
  }
}

TEST_F(WindowFixture, PilotAndSiteOnlyFillEmptyOutletFields) {
  outlet = std::make_shared<LapOutlet>(LapOutletOptions{.pilot_name = "Kept"});
  make(false, "Other", "https://site.test");
  EXPECT_EQ(outlet->pilot_name(), "Kept");
  EXPECT_EQ(outlet->site_url(), "https://site.test");
}

TEST_F(WindowFixture, SiteButtonStaysInTheTopRightCorner) {
  OverlayWindow& w = shown();
  QPushButton* btn = w.site_btn();
  EXPECT_EQ(btn->geometry().topLeft(), QPoint(480 - btn->width() - 14, 14));
  w.resize(640, 480);
  EXPECT_EQ(btn->geometry().topLeft(), QPoint(640 - btn->width() - 14, 14));
}

TEST_F(WindowFixture, HitBandsStartResizeOrMove) {
  shown();
  const struct {
    QPoint at;
    Qt::Edges edges;
  } cases[] = {
      {{10, 180}, Qt::LeftEdge},
      {{11, 180}, {}},
      {{470, 180}, Qt::RightEdge},
      {{469, 180}, {}},
      {{240, 10}, Qt::TopEdge},
      {{240, 350}, Qt::BottomEdge},
      {{240, 349}, {}},
      {{475, 355}, Qt::RightEdge | Qt::BottomEdge},
  };
  for (const auto& c : cases) {
    press(c.at);
    EXPECT_EQ(window->resize_edges(), c.edges) << c.at.x() << "," << c.at.y();
    EXPECT_EQ(window->moving(), !c.edges) << c.at.x() << "," << c.at.y();
    release(c.at);
    EXPECT_FALSE(window->moving());
    EXPECT_FALSE(window->resize_edges());
  }
}

TEST_F(WindowFixture, HoverSetsTheCursorForTheEdges) {
  OverlayWindow& w = shown();
  const struct {
    QPoint at;
    Qt::CursorShape shape;
  } cases[] = {{{475, 355}, Qt::SizeFDiagCursor}, {{3, 3}, Qt::SizeFDiagCursor},
               {{3, 355}, Qt::SizeBDiagCursor},   {{475, 3}, Qt::SizeBDiagCursor},
               {{475, 180}, Qt::SizeHorCursor},   {{3, 180}, Qt::SizeHorCursor},
               {{240, 355}, Qt::SizeVerCursor},   {{240, 180}, Qt::ArrowCursor}};
  for (const auto& c : cases) {
    move_to(c.at);
    EXPECT_EQ(w.cursor().shape(), c.shape) << c.at.x() << "," << c.at.y();
  }
}

TEST_F(WindowFixture, ResizeFromEachEdgeKeepsTheMinimum) {
  OverlayWindow& w = shown();
  const QRect start = w.geometry();

  // Right edge 200 px left would give 280: the edge stays where it was.
  press({475, 180});
  move_to({275, 180});
  EXPECT_EQ(w.geometry(), start);
  move_to({315, 180});  // 160 px left: exactly 320
  EXPECT_EQ(w.geometry(), QRect(start.left(), start.top(), 320, 360));
  release({315, 180});

  w.setGeometry(start);
  press({5, 180});  // left edge 100 px right: the right edge stays
  move_to({105, 180});
  EXPECT_EQ(w.geometry(), QRect(start.left() + 100, start.top(), 380, 360));
  release({105, 180});

  w.setGeometry(start);
  press({240, 5});  // top edge 50 px down: the bottom edge stays
  move_to({240, 55});
  EXPECT_EQ(w.geometry(), QRect(start.left(), start.top() + 50, 480, 310));
  release({240, 55});

  w.setGeometry(start);
  press({240, 355});  // bottom edge up by 141 would give 219: held; by 140 gives 220
  move_to({240, 214});
  EXPECT_EQ(w.geometry(), start);
  move_to({240, 215});
  EXPECT_EQ(w.geometry(), QRect(start.left(), start.top(), 480, 220));
  release({240, 215});
}

TEST_F(WindowFixture, DragInsideMovesTheWindow) {
  OverlayWindow& w = shown();
  const QPoint start = w.pos();
  press({240, 180});
  move_to({260, 210});
  EXPECT_EQ(w.pos(), start + QPoint(20, 30));
  EXPECT_EQ(w.size(), QSize(480, 360));
  release({260, 210});
  move_to({280, 230});  // no button held: hovering only
  EXPECT_EQ(w.pos(), start + QPoint(20, 30));
}

TEST_F(WindowFixture, SiteButtonOpensThePageWithoutMovingTheWindow) {
  outlet = std::make_shared<LapOutlet>(
      LapOutletOptions{.pilot_name = "  TurboKoala ", .site_url = "https://league.test/l/abc/"});
  OverlayWindow& w = shown();
  const QPoint start = w.pos();
  QTest::mouseClick(w.site_btn(), Qt::LeftButton);
  EXPECT_EQ(w.pos(), start);
  EXPECT_FALSE(w.moving());
  ASSERT_EQ(opened.size(), 1u);
  EXPECT_EQ(opened[0], "https://league.test/l/abc/TurboKoala");
  EXPECT_FALSE(w.site_hint()->isVisible());

  // No pilot: the site itself, without its trailing "/".
  outlet = std::make_shared<LapOutlet>(LapOutletOptions{.site_url = "https://site.test//"});
  OverlayWindow& other = shown();
  QTest::mouseClick(other.site_btn(), Qt::LeftButton);
  ASSERT_EQ(opened.size(), 2u);
  EXPECT_EQ(opened[1], "https://site.test");

  // A press on the canvas right next to the button starts a move.
  const QRect btn = other.site_btn()->geometry();
  press({btn.left() - 1, btn.top() + 5});
  EXPECT_TRUE(other.moving());
  release({btn.left() - 1, btn.top() + 5});
}

// With no league site (none chosen, or the build's reserved example address) the button opens no
// dead page: it shows how to join a league, and the status line says once where the laps stay.
TEST_F(WindowFixture, WithoutASiteTheButtonExplainsHowToJoinALeague) {
  for (const char* site : {"", "https://pistaro.example"}) {
    outlet = std::make_shared<LapOutlet>(LapOutletOptions{.site_url = site});
    OverlayWindow& w = shown();
    EXPECT_EQ(w.site_btn()->toolTip(),
              QStringLiteral("Nenhum site de liga escolhido: clique para saber como entrar numa "
                             "liga"))
        << site;
    QLabel* hint = w.site_hint();
    ASSERT_NE(hint, nullptr);
    EXPECT_FALSE(hint->isVisible());
    QTest::mouseClick(w.site_btn(), Qt::LeftButton);
    EXPECT_TRUE(opened.empty()) << site;
    EXPECT_TRUE(hint->isVisible());
    // The option written with hyphens that never break the line.
    EXPECT_TRUE(hint->text().contains(QStringLiteral("\u2011\u2011site")))
        << hint->text().toStdString();
    EXPECT_EQ(hint->parentWidget(), w.canvas());
    EXPECT_TRUE(hint->testAttribute(Qt::WA_TransparentForMouseEvents));
    // Under the button and inside the canvas, at any size.
    for (const QSize size : {QSize(480, 360), QSize(MIN_WIDTH, MIN_HEIGHT)}) {
      w.resize(size);
      EXPECT_GT(hint->geometry().top(), w.site_btn()->geometry().bottom());
      EXPECT_TRUE(w.canvas()->rect().contains(hint->geometry().topLeft()));
      EXPECT_LE(hint->geometry().right(), w.canvas()->width() - 14);
      // As tall as its text, no more: it covers only what it must of the picture.
      EXPECT_EQ(hint->height(), hint->heightForWidth(hint->width()));
    }
    // A second click puts it away.
    QTest::mouseClick(w.site_btn(), Qt::LeftButton);
    EXPECT_FALSE(hint->isVisible());

    make(false, "TurboKoala");
    source.frame = frame_in(GAME_FRONT_END);
    const TelemetryCanvas& c = *window->canvas();
    EXPECT_TRUE(ticks_until([&] {
      return c.status() ==
             "Piloto TurboKoala \u00b7 entre na pista para gravar \u00b7 sem site de liga: voltas "
             "s\u00f3 na biblioteca";
    })) << c.status();
  }
}

TEST_F(WindowFixture, EscClosesAndClosesTheSourceOnce) {
  OverlayWindow& w = shown();
  w.timer()->start();
  QTest::keyClick(&w, Qt::Key_Escape);
  EXPECT_FALSE(w.isVisible());
  EXPECT_FALSE(w.timer()->isActive());
  EXPECT_EQ(source.closes, 1);
  w.close();
  EXPECT_EQ(source.closes, 1);
}

TEST_F(WindowFixture, TickHandsTheCanvasFrameStatusAndBest) {
  make(true, "TurboKoala");
  source.frame = frame_in(GAME_INGAME_PLAYING, 500.0);
  const TelemetryCanvas& c = *window->canvas();
  ASSERT_TRUE(ticks_until([&] { return c.frame().has_value(); }));
  EXPECT_EQ(c.frame()->lap_distance_m, 500.0);
  EXPECT_EQ(c.status(), "DEMO \u00b7 piloto TurboKoala \u00b7 Esc sai");
  EXPECT_EQ(c.reference_lap_time(), 90.0) << "no reference: the game's best";

  auto lap = std::make_shared<LapData>();
  lap->track = "Interlagos";
  lap->car = "Formula Trainer";
  lap->lap_time_s = 0.0;
  recorder().seed_reference(lap, false);
  EXPECT_TRUE(ticks_until([&] { return c.reference_lap_time() == 0.0; }))
      << "a reference lap's time, even 0, replaces the game's best; still "
      << c.reference_lap_time();
}

TEST_F(WindowFixture, TickFollowsTheBlocksSequenceCounter) {
  make(false, "TurboKoala");
  const TelemetryCanvas& c = *window->canvas();
  source.frame = frame_in(GAME_INGAME_PLAYING, 500.0);
  source.frame.current_time_s = 10.0;
  source.frame.sequence = 2;
  ASSERT_TRUE(ticks_until([&] { return c.center_m() == 500.0; })) << c.center_m();

  // The same counter: the frame (and the status made from it) is shown, but nothing is recorded
  // and the windows stay those of the frame recorded last.
  source.frame.lap_distance_m = 560.0;
  source.frame.current_time_s = 11.0;
  ASSERT_TRUE(ticks_until([&] { return c.status() == "Ao vivo \u00b7 TurboKoala \u00b7 560 m"; }))
      << c.status();
  EXPECT_EQ(c.center_m(), 500.0);

  // A new reference lap is taken up even while the block stands still.
  auto lap = std::make_shared<LapData>();
  lap->track = "Interlagos";
  lap->car = "Formula Trainer";
  lap->lap_time_s = 95.0;
  recorder().seed_reference(lap, false);
  EXPECT_TRUE(ticks_until([&] { return c.reference_lap_time() == 95.0; }));

  source.frame.sequence = 4;
  EXPECT_TRUE(ticks_until([&] { return c.center_m() == 560.0; })) << c.center_m();

  // A block that is not connected is never taken for a still one.
  source.frame = not_connected_frame();
  EXPECT_TRUE(ticks_until([&] {
    return c.status() == game_not_detected_status(native_game_host());
  })) << c.status();
}

TEST_F(WindowFixture, TickSurvivesAFailingSource) {
  make(false, "TurboKoala");
  source.fail = true;
  const TelemetryCanvas& c = *window->canvas();
  EXPECT_TRUE(ticks_until([&] {
    return c.status() == game_not_detected_status(native_game_host());
  })) << c.status();
}

}  // namespace
}  // namespace pistaro
