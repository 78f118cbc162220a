#include "overlay/run_overlay.h"

#include <cstdio>

namespace pistaro {

// Placeholder until the overlay window lands.
int run_overlay(const RunOverlayOptions&) {
  std::fputs("overlay not built yet\n", stderr);
  return 1;
}

}  // namespace pistaro
