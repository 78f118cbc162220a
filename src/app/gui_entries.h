#pragma once

#include <string>

#include "overlay/run_overlay.h"

namespace pistaro {

// The overlay and the web panel, or a refusal in a build made without them.
int start_overlay(const RunOverlayOptions& options);
int start_web_panel(const std::string& host, int port);

}  // namespace pistaro
