#include <iostream>

#include "app/gui_entries.h"

namespace pistaro {

int start_overlay(const RunOverlayOptions&) {
  std::cerr << "Este executável foi compilado sem o overlay.\n";
  return 1;
}

int start_web_panel(const std::string&, int) {
  std::cerr << "Este executável foi compilado sem o painel web.\n";
  return 1;
}

}  // namespace pistaro
