#pragma once

#include <functional>
#include <optional>
#include <string>

#include "overlay/run_overlay.h"

namespace pistaro {

// The overlay and the web panel, or a refusal in a build made without them.
int start_overlay(const RunOverlayOptions& options);
// Why start_overlay cannot show its window here; absent when it can.
std::optional<std::string> overlay_unavailable_reason();
// Whether start_overlay can show its window here; says why on stderr when it cannot.
bool overlay_available();
// Serves the panel; `on_bound` runs once the address is bound.
int start_web_panel(const std::string& host, int port, const std::function<void()>& on_bound);

}  // namespace pistaro
