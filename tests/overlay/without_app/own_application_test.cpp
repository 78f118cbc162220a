/*
 * Tests that run_overlay and the pilot-name dialog each make their own application object and
 * leave none behind when they return. Both calls block in an event loop, so WhenReady polls from a
 * background thread and, once an application exists, queues a lambda onto the GUI thread that
 * looks for the target widget and drives it with a key press or a button click. A WhenReady must
 * be built before the blocking call and destroyed after it returns, which is why each test wraps
 * both in one scope.
 */
#include <atomic>
#include <chrono>
#include <functional>
#include <thread>

#include <QApplication>
#include <QPushButton>
#include <QTest>
#include <QTimer>
#include <QWidget>

#include <gtest/gtest.h>

#include "app/pilot_dialog.h"
#include "overlay/overlay_window.h"
#include "overlay/run_overlay.h"
#include "test_support/temp_dir.h"

namespace pistaro {
namespace {

// Once the code under test has made its application object, runs `action` on the GUI thread
// whenever `ready` finds what it waits for.
class WhenReady {
 public:
  // Polls every 10 ms up to 1000 times, about ten seconds, queuing one lambda per poll; done_
  // stops the loop and makes any lambda still queued return without acting, so the action runs at
  // most once.
  WhenReady(std::function<QWidget*()> ready, std::function<void(QWidget*)> action)
      : thread_([this, ready = std::move(ready), action = std::move(action)] {
          for (int i = 0; i < 1000 && !done_; ++i) {
            std::this_thread::sleep_for(std::chrono::milliseconds(10));
            QCoreApplication* app = QCoreApplication::instance();
            if (app == nullptr) continue;
            QMetaObject::invokeMethod(
                app,
                [this, ready, action] {
                  if (done_) return;
                  if (QWidget* w = ready()) {
                    done_ = true;
                    action(w);
                  }
                },
                Qt::QueuedConnection);
          }
        }) {}
  // Setting done_ ends the polling early; the join keeps the scope from closing while the worker
  // still calls QCoreApplication::instance.
  ~WhenReady() {
    done_ = true;
    thread_.join();
  }

 private:
  std::atomic<bool> done_{false};
  std::thread thread_;
};

QWidget* visible_overlay() {
  for (QWidget* w : QApplication::topLevelWidgets()) {
    if (qobject_cast<OverlayWindow*>(w) != nullptr && w->isVisible()) return w;
  }
  return nullptr;
}

TEST(RunOverlay, DemoShowsTheWindowAndEscEndsWithZero) {
  TempDir temp;
  QString title;
  bool ticking = false;
  int result = -1;
  {
    WhenReady esc(visible_overlay, [&](QWidget* w) {
      title = w->windowTitle();
      ticking = static_cast<OverlayWindow*>(w)->timer()->isActive();
      QTest::keyClick(w, Qt::Key_Escape);
    });
    RunOverlayOptions options;
    options.demo = true;
    options.laps_dir = temp.path() / "laps";
    options.pilot_name = "TurboKoala";
    result = run_overlay(options);
  }
  EXPECT_EQ(result, 0);
  EXPECT_EQ(title, QStringLiteral("Pistaro \u2014 TurboKoala"));
  EXPECT_TRUE(ticking);
  EXPECT_TRUE(std::filesystem::is_directory(temp.path() / "laps"));
  // run_overlay must have destroyed the application it made by the time it returns.
  EXPECT_EQ(QCoreApplication::instance(), nullptr);
}

TEST(PilotPrompt, AnApplicationMadeForTheDialogIsGoneWhenItReturns) {
  std::string name;
  {
    WhenReady accept(
        [] { return QApplication::activeModalWidget(); },
        [](QWidget* w) { w->findChild<QPushButton*>(QStringLiteral("start"))->click(); });
    name = ask_pilot_name_dialog("Saved_1", "", [](const std::string&) {}).name;
  }
  EXPECT_EQ(name, "Saved_1");
  EXPECT_EQ(QCoreApplication::instance(), nullptr);
}

}  // namespace
}  // namespace pistaro
