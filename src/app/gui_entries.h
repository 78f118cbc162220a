#pragma once

#include <functional>
#include <string>

#include "overlay/run_overlay.h"

namespace pistaro {

// The overlay and the web panel, or a refusal in a build made without them.
int start_overlay(const RunOverlayOptions& options);
// Whether start_overlay can show its window here; says why on stderr when it cannot.
bool overlay_available();
// Serves the panel; `on_bound` runs once the address is bound.
int start_web_panel(const std::string& host, int port, const std::function<void()>& on_bound);

}  // namespace pistaro
