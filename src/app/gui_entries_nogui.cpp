/*
 * Refuses both the overlay and the web panel in a build made without them, each with a line on
 * standard error and status 1.
 */
#include <iostream>

#include "app/gui_entries.h"

namespace pistaro {

std::optional<std::string> overlay_unavailable_reason() {
  return "Este executável foi compilado sem o overlay.";
}

bool overlay_available() {
  std::cerr << *overlay_unavailable_reason() << "\n";
  return false;
}

int start_overlay(const RunOverlayOptions&) {
  // Called only for the line it writes on stderr.
  overlay_available();
  return 1;
}

int start_web_panel(const std::string&, int, const std::function<void()>&) {
  std::cerr << "Este executável foi compilado sem o painel web.\n";
  return 1;
}

}  // namespace pistaro
