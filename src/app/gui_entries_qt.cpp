#include <cstdio>

#include "app/gui_entries.h"
#include "app/pilot_dialog.h"
#include "web/web_panel.h"

namespace pistaro {

int start_overlay(const RunOverlayOptions& options) {
  // Without a display Qt would abort the process; say why and end instead.
  if (!can_show_window()) {
    std::fputs("Nenhuma tela disponível para o overlay (defina DISPLAY ou WAYLAND_DISPLAY).\n",
               stderr);
    return 1;
  }
  return run_overlay(options);
}

int start_web_panel(const std::string& host, int port) { return web::run(host, port); }

}  // namespace pistaro
