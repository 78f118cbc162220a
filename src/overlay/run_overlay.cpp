#include "overlay/run_overlay.h"

#include <memory>

#include <QApplication>

#include "core/analysis/demo_reference.h"
#include "core/analysis/lap_recorder.h"
#include "core/league/upload_outbox.h"
#include "core/session/lap_outlet.h"
#include "core/settings/app_paths.h"
#include "core/telemetry/demo.h"
#include "core/telemetry/shared_memory.h"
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

  const std::filesystem::path root = app_root();
  LapOutletOptions outlet_options;
  outlet_options.library_dir = root / "data";
  outlet_options.pilot_name = options.pilot_name;
  outlet_options.site_url = options.site_url;
  // Uploads run beside the tick, so a slow site never freezes the overlay; laps wait in the
  // outbox until the site takes them, across restarts. The outbox also runs without a site, for
  // laps an earlier run left in it.
  UploadOutboxOptions outbox_options;
  // Marks of sent laps are kept while the library holds the lap, so none is ever sent twice.
  outbox_options.library_laps_dir = root / "data" / "laps";
  outlet_options.uploader =
      std::make_shared<UploadOutbox>(root / "data" / OUTBOX_FOLDER, std::move(outbox_options));
  // The demo's laps are synthetic: a league must never rank them.
  outlet_options.post_laps = !options.demo;
  auto outlet = std::make_shared<LapOutlet>(std::move(outlet_options));
  const std::filesystem::path laps_dir =
      options.laps_dir && !options.laps_dir->empty() ? *options.laps_dir : root / "laps";
  LapRecorder recorder(laps_dir, 80, outlet);

  std::unique_ptr<TelemetrySource> source;
  if (options.demo) {
    source = std::make_unique<DemoTelemetrySource>();
    recorder.seed_reference(std::make_shared<const LapData>(build_demo_reference()), false);
  } else {
    source = std::make_unique<AMS2SharedMemoryReader>();
  }

  OverlayWindow window(*source, recorder, *outlet, options.open_url, options.demo,
                       options.pilot_name, options.site_url);
  if (!options.pilot_name.empty()) {
    window.setWindowTitle(QStringLiteral("Pistaro \u2014 ") +
                          QString::fromStdString(options.pilot_name));
  }
  window.show();
  return QApplication::exec();
}

}  // namespace pistaro
