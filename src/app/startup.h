#pragma once

#include <filesystem>
#include <functional>
#include <optional>
#include <ostream>
#include <string>
#include <string_view>
#include <vector>

#include "app/pilot_prompt.h"
#include "overlay/run_overlay.h"

namespace pistaro {

// What start-up hands each mode to; main() wires the real ones, tests their own.
struct StartupDeps {
  std::function<std::filesystem::path()> app_root;
  // Runs the check mode, printing its report to the stream; gives the exit status.
  std::function<int(std::ostream&)> run_check;
  // Runs the web panel; `on_bound` is called once the address is bound, before serving.
  std::function<int(const std::string& host, int port, const std::function<void()>& on_bound)>
      run_web;
  // Why the overlay cannot show a window here, absent when it can; asked before the pilot
  // prompt. Unset: it can.
  std::function<std::optional<std::string>()> overlay_unavailable;
  // Shows a start-up failure of the overlay mode (the text of its console line) where a player
  // who started the program from the desktop sees it. Unset: the console line only.
  std::function<void(const std::string& text)> show_failure;
  // A valid pilot name (empty when none was given), the league site and the braking sound's
  // switch chosen with it.
  std::function<PilotChoice(std::string_view default_name, std::string_view site_url,
                            bool brake_cue)>
      ask_pilot_name;
  std::function<int(const RunOverlayOptions&)> run_overlay;
  std::function<bool(const std::string& url)> open_browser;
};

// The pilot file under an application folder: data/pilot.json.
std::filesystem::path pilot_file_path(const std::filesystem::path& app_root);

// Parses the arguments (without the program name) and runs exactly one mode: check, import,
// MoTeC export, web or overlay. Returns the process's exit status.
int pistaro_main(const std::vector<std::string>& args, const StartupDeps& deps, std::ostream& out,
                 std::ostream& err);

}  // namespace pistaro
