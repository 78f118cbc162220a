/*
 * Sets up the console, wires each start-up dependency to the platform's real entry, and hands the
 * UTF-8 arguments and the standard streams to pistaro_main, whose status becomes the exit code.
 */
#include <functional>
#include <iostream>

#include "app/browser.h"
#include "app/check_mode.h"
#include "app/console.h"
#include "app/failure_notice.h"
#include "app/gui_entries.h"
#include "app/pilot_prompt.h"
#include "app/startup.h"
#include "core/settings/app_paths.h"
#include "core/telemetry/shared_memory.h"

int main(int argc, char** argv) {
  // Runs first so that any reopened streams and the UTF-8 output code page are in place before
  // anything is written.
  pistaro::init_console_utf8();

  pistaro::StartupDeps deps;
  deps.app_root = [] { return pistaro::app_root(); };
  deps.run_check = [](std::ostream& out) {
    // A fresh reader is made for each check run.
    pistaro::AMS2SharedMemoryReader reader;
    return pistaro::run_check_mode(reader, out);
  };
  deps.run_web = [](const std::string& host, int port, const std::function<void()>& on_bound) {
    return pistaro::start_web_panel(host, port, on_bound);
  };
  deps.overlay_unavailable = [] { return pistaro::overlay_unavailable_reason(); };
  deps.show_failure = [](const std::string& text) { pistaro::show_startup_failure(text); };
  deps.ask_pilot_name = [](std::string_view default_name, std::string_view site_url,
                           bool brake_cue) {
    return pistaro::ask_pilot_name(default_name, site_url, brake_cue);
  };
  deps.run_overlay = [](const pistaro::RunOverlayOptions& options) {
    return pistaro::start_overlay(options);
  };
  deps.open_browser = [](const std::string& url) { return pistaro::open_in_browser(url); };

  return pistaro::pistaro_main(pistaro::process_arguments(argc, argv), deps, std::cout, std::cerr);
}
