#pragma once

#include <filesystem>
#include <optional>
#include <string>

#include "core/util/url_opener.h"

namespace pistaro {

struct RunOverlayOptions {
  bool demo = false;
  std::optional<std::filesystem::path> laps_dir;
  std::string pilot_name;
  std::string site_url;
  // A short sound at each braking point of the reference (the pilot's switch).
  bool brake_cue = false;
  // Takes the site button's address to the browser; none: the button does nothing.
  UrlOpener open_url;
};

// Builds the application object, the live session (source, recorder, outlet) and the window, and
// runs the event loop until the window closes. Returns the loop's result (0 after a normal close).
int run_overlay(const RunOverlayOptions& options);

}  // namespace pistaro
