/*
 * Starts the overlay: builds the Qt application, opens the live session from the options, shows
 * the window over that session and runs the event loop until it ends.
 */
#include "overlay/run_overlay.h"

#include <QApplication>

#include "core/session/live_session.h"
#include "core/settings/app_paths.h"
#include "core/sound/sound_cue.h"
#include "overlay/overlay_window.h"

namespace pistaro {

int run_overlay(const RunOverlayOptions& options) {
  // Qt gets a bare argument list, never the program's own command line.
  static int argc = 1;
  static char program[] = "pistaro";
  static char* argv[] = {program, nullptr};
  QApplication app(argc, argv);
  QApplication::setApplicationName(QStringLiteral("Pistaro"));
  QApplication::setQuitOnLastWindowClosed(true);

  LiveSession session = LiveSession::open({.demo = options.demo,
                                           .root = app_root(),
                                           .laps_dir = options.laps_dir,
                                           .pilot_name = options.pilot_name,
                                           .site_url = options.site_url});
  // The window holds a reference to the session; declared after it, the window is destroyed first.
  OverlayWindow window(session, options.open_url, options.pilot_name, options.site_url);
  if (!options.pilot_name.empty()) {
    window.setWindowTitle(QStringLiteral("Pistaro \u2014 ") +
                          QString::fromStdString(options.pilot_name));
  }
  if (options.brake_cue) window.sound_brake_cues(make_brake_cue_sound);
  window.show();
  return QApplication::exec();
}

}  // namespace pistaro
