#include "app/gui_entries.h"
#include "web/web_panel.h"

namespace pistaro {

int start_overlay(const RunOverlayOptions& options) { return run_overlay(options); }

int start_web_panel(const std::string& host, int port) { return web::run(host, port); }

}  // namespace pistaro
